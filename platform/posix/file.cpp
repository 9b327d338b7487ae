// Files on POSIX hosts.
#include "platform/platform.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int file_replace(const char* from, const char* to)
{
    // Without the fsync a crash soon after the rename could leave an empty
    // file in place of both the old content and the new.
    int fd = open(from, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int synced = fsync(fd);
    (void)close(fd);
    if (synced < 0)
        return -1;
    return std::rename(from, to) < 0 ? -1 : 0;
}
