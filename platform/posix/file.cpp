// Files on POSIX hosts.
#include "platform/file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE* file_open_regular(const char* name, int* error)
{
    *error = 0;
    // O_NONBLOCK keeps a FIFO from holding the open until a writer comes; on a
    // regular file it changes nothing. O_NOCTTY: a terminal never becomes ours.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int why = errno;
        struct stat st;
        if (why != ENOENT && stat(name, &st) == 0 && S_ISREG(st.st_mode))
            *error = why;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        (void)close(fd);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "r");
    if (!f)
        (void)close(fd);
    return f;
}

int file_read_error() { return errno; }

std::FILE* file_create_temp(const char* temp, const char* like, int mode)
{
    struct stat old;
    bool keep_mode = like != nullptr && stat(like, &old) == 0;
    if (!keep_mode && mode != file_default_mode) {
        old.st_mode = static_cast<mode_t>(mode);
        keep_mode = true;
    }
    // unlink takes a link itself, never its target. Whatever cannot be removed
    // (a folder, say) makes the exclusive create below fail.
    (void)unlink(temp);
    // O_EXCL refuses any name that exists, a link too. With a mode the file starts as the
    // owner's alone and gets it (past the umask) before a byte is written: no wider mode shows.
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, keep_mode ? 0600 : 0666);
    if (fd < 0)
        return nullptr;
    if (keep_mode && fchmod(fd, old.st_mode & 0777) < 0) {
        (void)close(fd);
        (void)unlink(temp);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        (void)close(fd);
        (void)unlink(temp);
    }
    return f;
}

int file_close_durable(std::FILE* f)
{
    // Without the fsync a crash soon after the rename could leave an empty
    // file in place of both the old content and the new.
    bool ok = std::fflush(f) == 0 && std::ferror(f) == 0;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : -1;
}

int file_replace(const char* from, const char* to) { return std::rename(from, to) < 0 ? -1 : 0; }

int file_last_error() { return errno; }
