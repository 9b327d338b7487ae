// SIGINT and SIGTERM as the Exit button, SIGHUP for the console: a handler may
// do next to nothing, so it only writes a byte to a pipe that the dialog loop
// waits on.
#include "platform/posix/exit_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signal_pipe[2] = {-1, -1};           // the handler's way into the dialog loop
volatile std::sig_atomic_t exit_caught;  // SIGINT or SIGTERM came at some moment

void on_signal(int sig)
{
    int saved = errno;
    if (sig != SIGHUP)
        exit_caught = 1;
    char c = sig == SIGHUP ? reload_signal_byte : exit_signal_byte;
    (void)!write(signal_pipe[1], &c, 1);
    errno = saved;
}

}  // namespace

int catch_exit_signals()
{
    if (signal_pipe[0] >= 0)
        return signal_pipe[0];
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) < 0)
        return -1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return signal_pipe[0];
}

void catch_reload_signal()
{
    if (catch_exit_signals() < 0)
        return;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
}

bool exit_signal_caught() { return exit_caught != 0; }
