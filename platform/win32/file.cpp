// Files on Windows.
#include "platform/file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Room for a file's access rules; a file with more is not rewritten.
constexpr DWORD security_size = 8192;

// A stream of the C library over h: nullptr, with h closed, when it cannot be made.
std::FILE* stream_over(HANDLE h, int flags, const char* mode)
{
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), flags);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (!f)
        (void)_close(fd);
    return f;
}

}  // namespace

std::FILE* file_open_regular(const char* name, int* error)
{
    *error = 0;
    // An open never waits here (a pipe without a free instance fails at once);
    // what opened must still be a file on a disk, not a device or a pipe.
    HANDLE h = CreateFileA(name, GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A folder fails the open too (access denied): only a file is worth a word.
        DWORD why = GetLastError();
        DWORD attributes = GetFileAttributesA(name);
        if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0)
            *error = static_cast<int>(why);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        return nullptr;
    }
    return stream_over(h, _O_RDONLY | _O_TEXT, "r");
}

// The runtime keeps the system's number of a failed read beside errno's own.
int file_read_error() { return _doserrno != 0 ? static_cast<int>(_doserrno) : static_cast<int>(ERROR_READ_FAULT); }

std::FILE* file_create_temp(const char* temp, const char* like, int)
{
    // DeleteFile removes a link itself, never its target; whatever it cannot
    // remove makes the exclusive create below fail.
    (void)DeleteFileA(temp);
    // The old file's access rules go to the new one. Without an old file (or
    // on a volume without access rules) the new one gets the folder's, which
    // is the process's default.
    alignas(8) static unsigned char security[security_size];
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
    DWORD needed = 0;
    if (like != nullptr && GetFileSecurityA(like, DACL_SECURITY_INFORMATION, security, security_size, &needed))
        attributes.lpSecurityDescriptor = security;
    else if (like != nullptr && GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return nullptr;
    // CREATE_NEW fails on any name that exists, a link included.
    HANDLE h = CreateFileA(temp, GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    std::FILE* f = stream_over(h, _O_WRONLY | _O_BINARY, "wb");
    if (!f)
        (void)DeleteFileA(temp);
    return f;
}

int file_close_durable(std::FILE* f)
{
    // The content first reaches the disk, so a crash after the move cannot
    // leave an empty file in place of both the old content and the new.
    bool ok = std::fflush(f) == 0 && std::ferror(f) == 0;
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    ok = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : -1;
}

int file_replace(const char* from, const char* to)
{
    // rename does not replace an existing file on Windows; MoveFileEx does.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

// The C library's file calls end in the host's, which set this number too.
int file_last_error() { return static_cast<int>(GetLastError()); }
