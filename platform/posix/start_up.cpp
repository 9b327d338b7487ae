// The process state that a POSIX program sets first: the standard descriptors
// of a process started with some of them closed, and SIGPIPE.
#include "platform/posix/start_up.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void open_missing_standard_streams()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open gives the lowest free number, which is this one: the ones below are open.
        int got = open("/dev/null", O_RDWR);
        if (got >= 0 && got != fd) {
            (void)dup2(got, fd);
            (void)close(got);
        }
    }
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }
