// The relay as a child process: pipes on its three standard streams, and an
// end by PID whatever happens to the test.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

// Steady time, so a change of the system clock cannot stretch or cut short the waits built on it.
long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Makes one read of at most 4096 bytes. The end of the stream and an error both give false, which
// pump takes as the sign to close its end.
bool read_into(int fd, std::string* to)
{
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
        return false;
    to->append(buf, static_cast<size_t>(n));
    return true;
}

// In the child: the descriptors at 3, 4, ... and the variables that name them,
// as sd_listen_fds(3) reads them. Each goes above every place first, so that
// placing one never closes another; dup2 leaves the placed copy open on exec.
void pass_fds(const std::vector<std::pair<int, std::string>>& passed)
{
    if (passed.empty())
        return;
    int n = static_cast<int>(passed.size());
    std::vector<int> high;
    // With two descriptors the copies land at 5 or above, leaving 3 and 4 free to be filled. The
    // copies close on exec, so none of them reaches the program.
    for (const auto& [fd, name] : passed)
        high.push_back(fcntl(fd, F_DUPFD_CLOEXEC, 3 + n));
    std::string names;
    for (int i = 0; i < n; i++) {
        if (high[i] < 0 || dup2(high[i], 3 + i) < 0)
            _exit(126);
        close(high[i]);
        names += (i > 0 ? ":" : "") + passed[i].second;
    }
    setenv("LISTEN_FDS", std::to_string(n).c_str(), 1);
    setenv("LISTEN_FDNAMES", names.c_str(), 1);
    // This runs after the fork, and exec keeps the PID, so the number is the one the started
    // program will see as its own.
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
}

// In the child: the variables of pass_fds for n descriptors that are not there.
void claim_fds(int n)
{
    if (n <= 0)
        return;
    for (int i = 0; i < n; i++)
        (void)close(3 + i);
    setenv("LISTEN_FDS", std::to_string(n).c_str(), 1);
    // Names inherited from the test's own environment would otherwise accompany the false count.
    unsetenv("LISTEN_FDNAMES");
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
}

// Applied in the child, on its standard descriptors, before exec.
void apply(const start_options& o)
{
    // The order matters: the standard streams must still be open when fstat looks at them, the
    // closing comes after that, and the LISTEN_ variables are set last, so they win over entries
    // in env.
    if (o.empty_input) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        close(null_fd);
    }
    if (o.journal_stream >= 0) {
        struct stat st {};
        fstat(o.journal_stream, &st);
        // The value is device:inode of the pipe now on that descriptor, so this works only once
        // the pipes have been put in place.
        std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        setenv("JOURNAL_STREAM", stream.c_str(), 1);
    }
    for (const std::string& e : o.env) {
        // Only the first "=" splits, so "A=b=c" sets A to "b=c".
        size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    // These limits already bind the rest of the setup: an RLIMIT_NOFILE too low for the copies in
    // pass_fds ends the child there with 126.
    for (const auto& [resource, value] : o.limits) {
        rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
        if (setrlimit(resource, &limit) < 0)
            _exit(126);
    }
    for (int cap : o.dropped_capabilities)
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) < 0 && geteuid() == 0)
            _exit(126);
    for (int fd : o.closed)
        close(fd);
    pass_fds(o.passed_fds);
    claim_fds(o.claimed_fds);
}

// fork, with the child ended when the test ends.
pid_t fork_with_test()
{
    // Taken before the fork, so that the child has its parent's PID to compare with getppid().
    pid_t test = getpid();
    pid_t pid = fork();
    if (pid == 0)
        end_with_test(test);
    return pid;
}

// In the child: argv from folder dir ("" keeps the folder), or the end with
// 126 when the folder cannot be entered, 127 when the program cannot run.
[[noreturn]] void exec_in(const std::string& dir, std::vector<std::string> argv)
{
    // Changing folder comes before exec, so a relative program path containing a slash is looked
    // up from dir, not from the test's folder.
    if (!dir.empty() && chdir(dir.c_str()) != 0)
        _exit(126);
    std::vector<char*> words;
    // The pointers lead into argv's own strings, so argv must not change between here and execvp.
    for (std::string& a : argv)
        words.push_back(a.data());
    words.push_back(nullptr);
    execvp(words[0], words.data());
    _exit(127);
}

// Opens path for writing onto the child's descriptor target; false if it cannot.
bool open_onto(const std::string& path, int target)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, target) < 0)
        return false;
    // If target was closed before, open may have returned that very number; closing it then would
    // undo the redirection.
    if (fd != target)
        close(fd);
    return true;
}

// Starts program; display null: without one, for the console front-end.
void start_with_pipes(relay_process* p, const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const char* display, const start_options& options = {})
{
    // If a pipe cannot be made, p is left as it was, so a fresh one keeps its PID of -1.
    int in[2], out[2], err[2];
    if (pipe(in) < 0 || pipe(out) < 0 || pipe(err) < 0)
        return;
    pid_t pid = fork_with_test();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must not keep in[1]: while it held a write end of its own input, it would
        // never see that input end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        unsetenv("WAYLAND_DISPLAY");
        if (display != nullptr)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        // Comes after the pipes are on 0, 1 and 2, because the options act on those numbers, and
        // after DISPLAY is settled, so an entry in env can still change it.
        apply(options);
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        exec_in(dir, argv);
    }
    // The test gives up the child's ends. If it kept out[1] or err[1], its reads would never reach
    // the end of the stream after the program is gone.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    p->pid = pid;
    p->in_fd = in[1];
    p->out_fd = out[0];
    p->err_fd = err[0];
}

}  // namespace

void end_with_test(pid_t test)
{
    // The signal is sent only for a parent's death after this call, hence the check that follows.
    // Linux ties it to the thread that forked, so start children from a thread that outlives them.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != test)  // the test ended before the line above
        _exit(126);
}

void start_relay(relay_process* p, const std::vector<std::string>& args, const std::string& dir)
{
    start_with_pipes(p, relay_program, args, dir, nullptr);
}

void start_relay_with(relay_process* p, const std::vector<std::string>& args, const std::string& dir,
                      const start_options& options)
{
    start_with_pipes(p, relay_program, args, dir, nullptr, options);
}

void start_relay_on_display(relay_process* p, const std::vector<std::string>& args, const std::string& dir,
                            const std::string& display)
{
    start_with_pipes(p, relay_program, args, dir, display.c_str());
}

void start_program(relay_process* p, const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir)
{
    start_with_pipes(p, program, args, dir, nullptr);
}

int run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                std::string* output, int ms)
{
    relay_process p;
    start_with_pipes(&p, program, args, dir, nullptr);
    int code = wait_exit(&p, ms);
    // What it wrote just before its end may still be in the pipes.
    for (size_t had = 0; had != p.out.size() + p.err.size();) {
        had = p.out.size() + p.err.size();
        pump(&p, 50);
    }
    *output = p.out + p.err;
    // After a normal end this only closes the pipes; if the time ran out, it also kills the
    // program, which is still running then.
    stop_relay(&p);
    return code;
}

void pump(relay_process* p, int ms)
{
    // poll skips negative descriptors, so a stream already closed drops out; with both closed, the
    // call simply waits ms. Each stream gets at most one read per call, so callers loop until they
    // have what they need.
    pollfd fds[2] = {{p->out_fd, POLLIN, 0}, {p->err_fd, POLLIN, 0}};
    if (poll(fds, 2, ms) <= 0)
        return;
    // A stream the program has closed (or started without) is closed here too,
    // so that poll does not report its end again and again.
    if (fds[0].revents && !read_into(p->out_fd, &p->out)) {
        close(p->out_fd);
        p->out_fd = -1;
    }
    if (fds[1].revents && !read_into(p->err_fd, &p->err)) {
        close(p->err_fd);
        p->err_fd = -1;
    }
}

bool wait_err_line(relay_process* p, const std::string& line, int ms)
{
    long long end = now_ms() + ms;
    for (;;) {
        // Takes whole lines only; an unfinished one stays for the next pump. With "a\nb\nc" in err
        // and "b" wanted, err_seen goes from 0 to 2 to 4 and "c" is left. What has already arrived
        // is searched before the time is checked, so it is found even with ms at 0.
        size_t nl;
        while ((nl = p->err.find('\n', p->err_seen)) != std::string::npos) {
            std::string got = p->err.substr(p->err_seen, nl - p->err_seen);
            p->err_seen = nl + 1;
            if (got == line)
                return true;
        }
        long long left = end - now_ms();
        if (left <= 0)
            return false;
        pump(p, static_cast<int>(left));
    }
}

bool wait_out_text(relay_process* p, const std::string& text, int ms)
{
    long long end = now_ms() + ms;
    // Searches from the very start and consumes nothing, so text that came before the call matches
    // at once, unlike in wait_err_line.
    while (p->out.find(text) == std::string::npos) {
        long long left = end - now_ms();
        if (left <= 0)
            return false;
        pump(p, static_cast<int>(left));
    }
    return true;
}

size_t request_status(relay_process* p, int ms)
{
    // Marks the end of what has arrived before the command goes out, so that a status block
    // already in err is not mistaken for the answer. err_seen stays put, so wait_err_line can
    // still walk through the block.
    size_t at = p->err.size();
    send_command(p, "status");
    long long end = now_ms() + ms;
    while (p->err.find(" failure lines\n", at) == std::string::npos) {
        long long left = end - now_ms();
        if (left <= 0)
            return std::string::npos;
        pump(p, static_cast<int>(std::min(left, 50LL)));
    }
    return at;
}

void send_command(relay_process* p, const std::string& line)
{
    std::string l = line + "\n";
    (void)!write(p->in_fd, l.data(), l.size());
}

int wait_exit(relay_process* p, int ms)
{
    long long end = now_ms() + ms;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(p->pid, &status, WNOHANG);
        if (r == p->pid) {
            // Once reaped, the PID may be given to another process; -1 keeps signal_relay and
            // stop_relay from touching it.
            p->pid = -1;
            // What the program wrote before it ended is all in the pipes now,
            // but the pumps so far may not have read it yet: read what is
            // there (bounded, should a child of its own still write).
            for (int reads = 0; reads < 256 && (p->out_fd >= 0 || p->err_fd >= 0); ++reads) {
                pollfd fds[2] = {{p->out_fd, POLLIN, 0}, {p->err_fd, POLLIN, 0}};
                if (poll(fds, 2, 0) <= 0)
                    break;
                pump(p, 0);
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (now_ms() >= end)
            return -1;
        // Reading while waiting is essential: a program blocked on a full pipe would never get to
        // its end.
        pump(p, 20);
    }
}

bool signal_relay(relay_process* p, int sig) { return p->pid > 0 && kill(p->pid, sig) == 0; }

void stop_relay(relay_process* p)
{
    stop(p->pid);
    p->pid = -1;
    // Each field is reset to -1, so a second call finds nothing to kill or close.
    for (int* fd : {&p->in_fd, &p->out_fd, &p->err_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
            const std::string& dir)
{
    pid_t pid = fork_with_test();
    if (pid != 0)
        return pid;
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, 0) < 0)
        _exit(126);
    if ((!out.empty() && !open_onto(out, 1)) || (!err.empty() && !open_onto(err, 2)))
        _exit(126);
    // Must follow the redirections above; null_in and whatever the test had open below 1024 go
    // here, so the program inherits none of it.
    for (int fd = 3; fd < 1024; fd++)
        close(fd);
    exec_in(dir, argv);
}

// An answer also reaps the child, so asking again for the same PID gives nothing. The state is
// looked at before the clock, so a bound of 0 is one look without waiting.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (got < 0 || std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        usleep(20000);
    }
}

void stop(pid_t pid)
{
    // A PID of 0 or below would make kill reach a whole group or more. The zero wait reaps a child
    // that has already ended, and its number must not be signalled after that.
    if (pid <= 0 || wait_exit(pid, std::chrono::milliseconds(0)))
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string make_test_dir(const std::string& name)
{
    std::filesystem::path dir = std::filesystem::path(test_work_root) / name;
    // Clears what an earlier run left under the same name. Both calls throw on failure, so a case
    // does not go on in a stale folder.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string case_folder_name()
{
    // There must be a running case: outside one this pointer is null.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Moving on by one character, not by the length of what, finds overlaps: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

int hold_apt_lock(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        return -1;
    // Start and length stay 0, which means from the first byte to the end however far the file
    // grows. Such a lock belongs to the process: it does not conflict within the test itself, and
    // closing another descriptor of the same file there would drop it.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int count_fds(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return -1;
    int n = 0;
    // Skips "." and "..". For the test's own PID, the descriptor opened to read this folder is
    // counted as well.
    while (dirent* e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

namespace {

bool move_into_own_network()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    // Opened after unshare, so it belongs to the new namespace, whose loopback starts down. It
    // serves only to carry the two ioctl calls.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The present flags are read first so that IFF_UP is added to them instead of replacing them.
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return up;
}

}  // namespace

bool isolate_network()
{
    // The static makes this one attempt per process: a second unshare would move the test into yet
    // another namespace, away from sockets opened since. A failure is remembered too.
    static const bool own = move_into_own_network();
    return own;
}

namespace {

constexpr char unprivileged_port_start[] = "/proc/sys/net/ipv4/ip_unprivileged_port_start";

}  // namespace

bool privileged_ports::raise()
{
    int was = 0;
    // Isolation is checked first, because otherwise the write below would change the setting of
    // the namespace the test shares with others.
    if (!isolate_network() || !(std::ifstream(unprivileged_port_start) >> was))
        return false;
    // The setting is the first port that needs no privilege, hence the 1: with above_ at 27015,
    // 27016 is written.
    if (!(std::ofstream(unprivileged_port_start) << above_ + 1))
        return false;
    // Only the first raise keeps the old value; a second would otherwise save the raised one and
    // the destructor would restore that.
    if (saved_ == 0)
        saved_ = was;
    return true;
}

privileged_ports::~privileged_ports()
{
    if (saved_ > 0)
        std::ofstream(unprivileged_port_start) << saved_;
}
