// The relay as a child process in console mode, and other programs the tests
// start by PID, for end-to-end tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// The program this test binary's cases start (the relay or its console-only
// build) and the folder below which their work folders lie: each binary's
// own (tests/support/binary.cpp).
extern const char* const relay_program;
extern const char* const test_work_root;

struct relay_process {
    pid_t pid = -1;
    int in_fd = -1;       // its standard input: the console's commands
    int out_fd = -1;      // its standard output: the diagnostic lines
    int err_fd = -1;      // its standard error: the window's fields and buttons
    std::string out;      // what has arrived on standard output so far
    std::string err;      // what has arrived on standard error so far
    size_t err_seen = 0;  // how far wait_err_line has read
};

// Called first in a child just forked from the test process test: the child
// is killed (SIGKILL) when the test ends, however it ends, even by ctest's
// timeout, so nothing it started outlives the test.
void end_with_test(pid_t test);

// Starts the program with args in the working folder dir, without a display so
// the console front-end runs. The process is killed when the test ends.
void start_relay(relay_process* p, const std::vector<std::string>& args, const std::string& dir);
// The same with DISPLAY set to display, so the window opens there.
void start_relay_on_display(relay_process* p, const std::vector<std::string>& args, const std::string& dir,
                            const std::string& display);
// The same for any program, such as an installed copy of the relay.
void start_program(relay_process* p, const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir);
// Runs a program in dir to its end, at most ms: its exit code (-1 when it did
// not end or died of a signal), with what it wrote on standard output and
// standard error in *output.
int run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                std::string* output, int ms = 60000);
// What start_relay_with changes about the child's start.
struct start_options {
    std::vector<int> closed;       // standard descriptors (0, 1, 2) the program starts without
    bool empty_input = false;      // standard input is /dev/null from the first moment
    std::vector<std::string> env;  // "NAME=value", added to the environment
    int journal_stream = -1;       // 1 or 2: JOURNAL_STREAM names that stream's pipe
    // Resource limits (RLIMIT_NICE, RLIMIT_NOFILE...) set as soft and hard limit
    // before exec; a limit that cannot be set ends the child with code 126.
    std::vector<std::pair<int, long>> limits;
    // Capabilities (CAP_SYS_NICE...) taken out of the bounding set before exec,
    // so a program started as root runs without them; a process that is not
    // root has none of them anyway.
    std::vector<int> dropped_capabilities;
    // Sockets handed over as a service manager hands its store to the process
    // it starts: each descriptor placed at 3, 4, ... in turn, with LISTEN_FDS,
    // LISTEN_FDNAMES (their names) and LISTEN_PID (the child's own PID).
    std::vector<std::pair<int, std::string>> passed_fds;
    // A lying environment: LISTEN_FDS claims this many descriptors at 3, 4, ...
    // and LISTEN_PID names the child, but nothing is passed (they are closed).
    int claimed_fds = 0;
};
void start_relay_with(relay_process* p, const std::vector<std::string>& args, const std::string& dir,
                      const start_options& options);
// Reads what is there on both pipes, waiting at most ms for anything to come.
void pump(relay_process* p, int ms);
// Waits up to ms for the line on standard error after the last one taken;
// true when it came. Lines before it are passed over.
bool wait_err_line(relay_process* p, const std::string& line, int ms);
// Waits up to ms until standard output holds text.
bool wait_out_text(relay_process* p, const std::string& text, int ms);
void send_command(relay_process* p, const std::string& line);
// Sends "status" and waits up to ms for the block's "Left out:" line: where the
// block starts in p->err, or npos.
size_t request_status(relay_process* p, int ms);
// Waits up to ms for the process to end: its exit code, or -1 when it did not
// end (or died of a signal).
int wait_exit(relay_process* p, int ms);
// Sends sig to the process by its PID: false, with nothing sent, when it has
// ended or never started. (kill with a PID of -1 would signal every process.)
bool signal_relay(relay_process* p, int sig);
// Kills the process (SIGKILL) by its PID unless it has ended, and closes the pipes.
void stop_relay(relay_process* p);

// Starts argv (its first word found on the PATH) with standard input from
// /dev/null and standard output and error to the given files ("" keeps the
// test's own), in folder dir ("" keeps the test's), with no descriptor above
// 2. The child is killed when the test ends, however it ends.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out = "", const std::string& err = "",
            const std::string& dir = "");
// The exit code of pid once it has ended within bound (128 + the signal's
// number when a signal ended it); nothing while it runs.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds bound);
// Kills pid (SIGKILL) unless it has ended, and reaps it.
void stop(pid_t pid);

// How often what occurs in text (overlapping occurrences counted).
size_t count_of(const std::string& text, const std::string& what);

// Takes the lock file at path as apt-get and dpkg take theirs (an fcntl write
// lock on the whole file), without waiting: its descriptor, whose close lets
// the lock go, or -1 when it is held or cannot be opened.
int hold_apt_lock(const std::string& path);

// How many file descriptors the process pid holds open, or -1.
int count_fds(pid_t pid);

// A fresh, empty working folder for one test, below test_work_root.
std::string make_test_dir(const std::string& name);
// The running case as <suite>.<name>, fit for a folder name: the "/" of a
// parameterised case's names becomes "_".
std::string case_folder_name();

// Moves the calling test process into a network namespace of its own with only
// its loopback interface up, so that nothing it or its children send can leave
// the host (a DNS query for a name that does not resolve, say). Needs root;
// false when it cannot be done. Call it before any socket is opened and any
// thread is started. Each test binary calls it before its first case
// (tests/support/binary.cpp); a later call gives that call's answer again.
bool isolate_network();

// While it lives, the ports up to above (and the well-known ones) need
// CAP_NET_BIND_SERVICE in the test process's own network namespace
// (net.ipv4.ip_unprivileged_port_start), so that a program started without
// that capability fails to bind them with "permission denied", which is no
// "in use"; its end gives the namespace its old value back. raise() is false,
// with nothing changed, where the test has no namespace of its own.
class privileged_ports {
  public:
    explicit privileged_ports(int above) : above_(above) {}
    ~privileged_ports();
    privileged_ports(const privileged_ports&) = delete;
    privileged_ports& operator=(const privileged_ports&) = delete;
    bool raise();

  private:
    int above_;
    int saved_ = 0;  // 0 until raised
};
