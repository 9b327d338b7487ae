// Diagnostic lines on standard output, and the process's way out.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Whether standard output is the journal: systemd then names the stream in
// JOURNAL_STREAM as "<device>:<inode>". The journal ends an entry at a line
// feed and shows an entry that holds a CR as a blob, so a line's CR bytes
// (the CR LF of a Windows text stream, or a CR before the line feed of the
// next line) would hide it.
bool standard_output_is_journal()
{
#ifdef _WIN32
    return false;
#else
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr)
        return false;
    unsigned long long device = 0, inode = 0;
    char rest = 0;
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2)
        return false;
    struct stat st {};
    if (fstat(1, &st) < 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
#endif
}

const bool to_journal = standard_output_is_journal();  // read once, before main

}  // namespace

void diag_write(const char* text)
{
    if (!to_journal) {
        std::fputs(text, stdout);
    } else {
        for (const char* p = text; *p != '\0';) {
            size_t n = std::strcspn(p, "\r");
            std::fwrite(p, 1, n, stdout);
            p += n;
            if (*p == '\r')
                p++;
        }
    }
    std::fflush(stdout);
}

void process_exit(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit: the relay thread may still be running; no teardown may race it.
    std::_Exit(code);
}
