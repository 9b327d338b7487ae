// Whether standard output is the journal: systemd then names that stream in
// JOURNAL_STREAM as "<device>:<inode>".
#include "platform/diag.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

bool is_stream(int fd, unsigned long long device, unsigned long long inode)
{
    struct stat st {};
    if (fstat(fd, &st) < 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace

bool standard_output_is_journal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr)
        return false;
    unsigned long long device = 0, inode = 0;
    char rest = 0;
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2)
        return false;
    return is_stream(1, device, inode);
}
