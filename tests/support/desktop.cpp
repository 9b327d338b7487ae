// Xvfb as a child process, and short-lived tools on its display.
#include "tests/support/desktop.h"

#include "tests/support/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <unistd.h>

namespace {

long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::vector<char*> argv_of(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

// The display numbers of the tests' own servers.
constexpr int first_display = 100;
constexpr int last_display = 199;
// On a loaded machine Xvfb may take many seconds to be ready (it runs xkbcomp).
constexpr int xvfb_ready_ms = 60000;

// Whether the lock file of display :number names a process that is still
// there: Xvfb would refuse the number (a lock left by a killed one it takes over).
bool display_taken(int number)
{
    std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
    long pid = 0;
    return lock >> pid && pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Starts Xvfb on display :number and waits until it takes connections; false,
// with the Xvfb ended, when it does not (another has taken the number since
// its lock file was looked at, say). Xvfb writes the number and then, in a
// write of its own, a line feed to the -displayfd descriptor, and ends with a
// fatal error if that second write fails: the read end stays open until the
// line feed is in.
bool start_xvfb(x_display* d, int number, int dpi, const std::string& screen, const std::string& log)
{
    int ready[2];
    if (pipe(ready) < 0)
        return false;
    pid_t test = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        end_with_test(test);
        close(ready[0]);
        int null_fd = open("/dev/null", O_RDWR);
        int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(log_fd >= 0 ? log_fd : null_fd, 2);
        std::vector<std::string> words = {"Xvfb",       ":" + std::to_string(number),
                                          "-displayfd", std::to_string(ready[1]),
                                          "-nolisten",  "tcp",
                                          "-nolisten",  "unix",
                                          "-noreset",   "-screen",
                                          "0",          screen,
                                          "-dpi",       std::to_string(dpi)};
        std::vector<char*> argv = argv_of(words);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(ready[1]);
    if (pid < 0) {
        close(ready[0]);
        return false;
    }
    d->pid = pid;
    std::string written;
    long long end = now_ms() + xvfb_ready_ms;
    while (written.find('\n') == std::string::npos) {
        long long left = end - now_ms();
        pollfd p{ready[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[16];
        ssize_t n = read(ready[0], buf, sizeof buf);
        if (n <= 0)
            break;  // Xvfb ended before it was ready
        written.append(buf, static_cast<size_t>(n));
    }
    close(ready[0]);
    if (written.find('\n') == std::string::npos) {
        stop_x_display(d);
        return false;
    }
    return true;
}

}  // namespace

bool have_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos)
            return false;
        start = colon + 1;
    }
}

bool start_x_display(x_display* d, int dpi, const std::string& screen, const std::string& log)
{
    for (int n = first_display; n <= last_display; n++) {
        if (display_taken(n))
            continue;
        if (start_xvfb(d, n, dpi, screen, log)) {
            d->name = ":" + std::to_string(n);
            return true;
        }
    }
    return false;
}

void stop_x_display(x_display* d)
{
    if (d->pid <= 0)
        return;
    // SIGTERM lets Xvfb remove its lock file and socket; SIGKILL if it lingers.
    kill(d->pid, SIGTERM);
    if (!wait_exit(d->pid, std::chrono::milliseconds(3000)))
        stop(d->pid);
    d->pid = -1;
}

int run_on_display(const x_display& d, const std::vector<std::string>& argv, int ms, std::string* out)
{
    int pipe_fd[2];
    if (pipe(pipe_fd) < 0)
        return -1;
    pid_t test = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        end_with_test(test);
        close(pipe_fd[0]);
        dup2(pipe_fd[1], 1);
        close(pipe_fd[1]);
        setenv("DISPLAY", d.name.c_str(), 1);
        std::vector<std::string> words = argv;
        std::vector<char*> args = argv_of(words);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipe_fd[1]);
    if (pid < 0) {
        close(pipe_fd[0]);
        return -1;
    }
    std::string got;
    long long end = now_ms() + ms;
    for (;;) {
        long long left = end - now_ms();
        pollfd p{pipe_fd[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[4096];
        ssize_t n = read(pipe_fd[0], buf, sizeof buf);
        if (n <= 0)
            break;  // the tool has closed its output: it is ending
        got.append(buf, static_cast<size_t>(n));
    }
    close(pipe_fd[0]);
    std::optional<int> code = wait_exit(pid, std::chrono::milliseconds(std::max(end - now_ms(), 0LL)));
    if (!code) {
        stop(pid);
        return -1;
    }
    if (out != nullptr)
        *out = got;
    return *code;
}
