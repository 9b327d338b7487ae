// End-to-end tests of the Windows program under Wine, on a virtual X display.
//
// The whole test runs in a network namespace of its own: Wine 8 binds a
// datagram socket that asks for one address to every address instead, so the
// program's ports would otherwise clash with every other test on this host. In
// the namespace the test's addresses are given to the loopback interface: then
// the program's datagrams leave from the address a Windows host would use.
//
// Needs wine, Xvfb, xdotool, ImageMagick's import and ip (scripts/packages,
// group "wine") and build-win/mervyx.exe (make windows). Without them every
// case is skipped, unless MERVYX_REQUIRE_WINE is set (as CI does).
#include "app/startup.h"
#include "tests/peers/tcp_peer.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string program = MERVYX_WINDOWS_PROGRAM;
const std::string work_dir = MERVYX_WINE_DIR;  // prefix, artefacts and working folders
const std::string window_title = "Varnholt Server Utility 03-21-01";
const std::string query("\xFF\xFF\xFF\xFF"
                        "details\0",
                        12);

// Wine's first start in a fresh prefix takes a while; later starts take seconds.
constexpr auto prefix_bound = 240s;
constexpr auto start_bound = 90s;
constexpr auto step_bound = 20s;
constexpr auto xvfb_bound = 60s;

// ---------------------------------------------------------------------------
// Processes

bool on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Opens path for writing onto fd target of the child; false if it cannot.
bool open_onto(const std::string& path, int target)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, target) < 0)
        return false;
    if (fd != target)
        close(fd);
    return true;
}

// Starts argv with standard output and error to the given files ("" keeps the
// test's own), in folder dir ("" keeps the test's). keep_fd, if given, is fd 3
// in it; every other descriptor above 2 is closed. The child is killed when the
// test ends, however it ends, so no display or Wine program outlives it.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out = "", const std::string& err = "",
            const std::string& dir = "", int keep_fd = -1)
{
    pid_t test = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    end_with_test(test);
    // Out of the way of 0 to 3 first: the descriptors below may be set up over its number.
    int kept = keep_fd < 0 ? -1 : fcntl(keep_fd, F_DUPFD, 10);
    if (keep_fd >= 0 && kept < 0)
        _exit(126);
    if (!dir.empty() && chdir(dir.c_str()) != 0)
        _exit(126);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, 0) < 0)
        _exit(126);
    if ((!out.empty() && !open_onto(out, 1)) || (!err.empty() && !open_onto(err, 2)))
        _exit(126);
    if (kept >= 0 && dup2(kept, 3) < 0)
        _exit(126);
    for (int fd = kept >= 0 ? 4 : 3; fd < 1024; fd++)
        close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// The exit code of pid once it has ended within bound; nothing if it is still running.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (got < 0 || std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    if (wait_exit(pid, 0ms))
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Runs a helper tool to its end, bounded: its exit code and standard output.
int run(const std::vector<std::string>& argv, std::string* output = nullptr, std::chrono::milliseconds bound = 30s)
{
    std::string out = work_dir + "/tool-output.txt";
    pid_t pid = spawn(argv, out);
    std::optional<int> code = wait_exit(pid, bound);
    if (!code)
        stop(pid);
    if (output) {
        std::ifstream in(out);
        std::stringstream s;
        s << in.rdbuf();
        *output = s.str();
    }
    return code.value_or(-1);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---------------------------------------------------------------------------
// The session: namespace, X display, Wine prefix

struct session {
    bool ready = false;
    std::string why_not;  // when not ready
    pid_t xvfb = -1;
};
session the_session;

void wineserver_kill() { run({"wineserver", "-k"}, nullptr, 30s); }

// Xvfb writes its number and then, in a write of its own, a line feed to the
// -displayfd descriptor, and ends with a fatal error if that second write
// fails: the read end must stay open until the line feed is in. On a loaded
// machine Xvfb may also take many seconds to be ready (it runs xkbcomp).
bool read_display_number(int fd, std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    std::string written;
    while (written.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0ms || poll(&p, 1, static_cast<int>(left.count())) != 1)
            return false;
        char buf[16];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;  // Xvfb ended before it was ready
        written.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Why a process the test relies on has ended, or "" while the display and
// program (-1: none) run. Nothing is reaped: stop() and wait_exit() still do.
std::string what_ended(pid_t program = -1)
{
    siginfo_t info{};
    if (the_session.xvfb <= 0 ||
        (waitid(P_PID, static_cast<id_t>(the_session.xvfb), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == the_session.xvfb))
        return "the X server Xvfb has ended; its log says:\n" + read_file(work_dir + "/xvfb.log");
    info = {};
    if (program > 0 && waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == program)
        return "the program has ended (" + std::string(info.si_code == CLD_EXITED ? "exit code " : "signal ") +
               std::to_string(info.si_status) + ")";
    return "";
}

// A virtual display of the test's own, reached only through this namespace's
// abstract socket, so other X servers on the host neither see nor disturb it.
// The number is one of this test's own, :90 to :99, whose lock file is free.
std::string start_xvfb()
{
    for (int n = 90; n <= 99; n++) {
        if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
            continue;
        int ready[2];
        if (pipe(ready) != 0)
            return "";
        the_session.xvfb = spawn({"Xvfb", ":" + std::to_string(n), "-displayfd", "3", "-screen", "0", "1024x768x24",
                                  "-nolisten", "tcp", "-nolisten", "unix"},
                                 "", work_dir + "/xvfb.log", "", ready[1]);
        close(ready[1]);
        bool up = read_display_number(ready[0], xvfb_bound);
        close(ready[0]);
        if (up && what_ended().empty())
            return ":" + std::to_string(n);
        stop(the_session.xvfb);
        the_session.xvfb = -1;
    }
    return "";
}

std::string prepare()
{
    for (const char* tool : {"wine", "wineserver", "wineboot", "Xvfb", "xdotool", "import", "ip"})
        if (!on_path(tool))
            return std::string(tool) + " is not installed (scripts/deps.sh wine)";
    if (access(program.c_str(), R_OK) != 0)
        return program + " is not built (make windows)";
    mkdir(work_dir.c_str(), 0755);  // the tools' output lands there
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("no network namespace of its own: ") + std::strerror(errno);
    if (run({"ip", "link", "set", "lo", "up"}) != 0)
        return "cannot bring up the namespace's loopback";
    for (const char* addr :
         {"127.0.0.90/32", "127.0.0.91/32", "127.0.0.92/32", "127.0.0.93/32", "127.0.0.94/32", "127.0.0.180/32"})
        if (run({"ip", "addr", "add", addr, "dev", "lo"}) != 0)
            return std::string("cannot add ") + addr;
    // The full server's case.
    if (run({"ip", "addr", "add", "127.0.1.1/32", "dev", "lo"}) != 0)
        return "cannot add 127.0.1.1";
    // The start-up and player-line cases, and the announcement beside the loop.
    for (const char* addr : {"127.0.3.90/32", "127.0.3.91/32"})
        if (run({"ip", "addr", "add", addr, "dev", "lo"}) != 0)
            return std::string("cannot add ") + addr;

    std::string display = start_xvfb();
    if (display.empty())
        return "Xvfb did not start on any of the displays :90 to :99";
    setenv("DISPLAY", display.c_str(), 1);

    setenv("WINEPREFIX", (work_dir + "/prefix").c_str(), 1);
    setenv("WINEARCH", "win64", 1);
    // The box text is traced by Wine's message box; nothing else is wanted.
    setenv("WINEDEBUG", "-all,trace+msgbox", 1);
    // No offer to install Mono or Gecko into the prefix.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // A Wine server of this prefix left from an earlier run lives in another
    // namespace, and the sockets are the server's: end it first.
    wineserver_kill();
    // On a fresh prefix Wine reports that syswow64's rundll32.exe fails to open
    // (c0000135): this host has 64-bit Wine only, whose syswow64 stays empty,
    // and the program under test is 64-bit, so the 32-bit half is not needed.
    if (run({"wineboot", "-i"}, nullptr, prefix_bound) != 0)
        return "wineboot did not prepare the prefix within " + std::to_string(prefix_bound.count()) + " s";
    // wineboot returns while Wine's own processes still finish the set-up; the
    // Wine server writes the registry when they are all done and it ends.
    if (run({"wineserver", "-w"}, nullptr, prefix_bound) != 0)
        return "Wine's set-up of the prefix did not end within " + std::to_string(prefix_bound.count()) + " s";
    return what_ended();
}

class wine_environment : public testing::Environment {
  public:
    void SetUp() override
    {
        the_session.why_not = prepare();
        the_session.ready = the_session.why_not.empty();
    }
    void TearDown() override
    {
        if (the_session.ready)
            wineserver_kill();
        stop(the_session.xvfb);
    }
};
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new wine_environment);

// ---------------------------------------------------------------------------
// Windows and keys

// The X window whose name is exactly title, once it is there; "" after the
// bound, or at once when the display or the program (if given) has ended.
std::string wait_window(const std::string& title, std::chrono::milliseconds bound, pid_t program = -1)
{
    auto end = std::chrono::steady_clock::now() + bound;
    do {
        if (!what_ended(program).empty())
            return "";
        std::string ids;
        if (run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &ids, 10s) == 0 && !ids.empty())
            return ids.substr(0, ids.find('\n'));
        std::this_thread::sleep_for(250ms);
    } while (std::chrono::steady_clock::now() < end);
    return "";
}

bool window_gone(const std::string& title, std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    do {
        if (!what_ended().empty())
            return false;
        std::string ids;
        run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &ids, 10s);
        if (ids.empty())
            return true;
        std::this_thread::sleep_for(250ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Clicks an empty spot of the window, which makes it the active one, then presses key.
void press(const std::string& window, const std::string& key)
{
    run({"xdotool", "mousemove", "--window", window, "4", "4", "click", "1"});
    std::this_thread::sleep_for(300ms);
    run({"xdotool", "key", key});
}

void screenshot(const std::string& path) { run({"import", "-window", "root", path}); }

// ---------------------------------------------------------------------------
// Datagrams

struct datagram {
    std::string data;
    std::string from_ip;
    int from_port = 0;
};

int udp_socket(const std::string& ip, int port)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void send_to(int s, const std::string& data, const std::string& ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    ASSERT_EQ(sendto(s, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(data.size()));
}

std::optional<datagram> receive(int s, std::chrono::milliseconds bound)
{
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(bound.count())) != 1)
        return std::nullopt;
    char buf[2048];
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0)
        return std::nullopt;
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return datagram{std::string(buf, static_cast<size_t>(n)), ip, ntohs(a.sin_port)};
}

// The first datagram within bound; nothing at once when the display or the
// program has ended, so a case whose program cannot run fails with the reason.
std::optional<datagram> receive_while_running(int s, std::chrono::milliseconds bound, pid_t program)
{
    auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms || !what_ended(program).empty())
            return std::nullopt;
        if (std::optional<datagram> d = receive(s, std::min(left, std::chrono::milliseconds(500))))
            return d;
    }
}

// The next datagram that is not the game-server query, which repeats every 10 s.
std::optional<datagram> receive_relayed(int s, std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return std::nullopt;
        std::optional<datagram> d = receive(s, left);
        if (!d || d->data != query)
            return d;
    }
}

// ---------------------------------------------------------------------------
// One run of the program

class WineProgram : public testing::Test {
  protected:
    void SetUp() override
    {
        if (!the_session.ready) {
            if (std::getenv("MERVYX_REQUIRE_WINE"))
                FAIL() << the_session.why_not;
            GTEST_SKIP() << the_session.why_not;
        }
        std::string ended = what_ended();
        ASSERT_EQ(ended, "") << "no display for the program";
        dir = work_dir + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(dir.c_str(), 0755);
    }
    void TearDown() override
    {
        stop(relay);
        for (int s : sockets)
            close(s);
    }

    int bound_socket(const std::string& ip, int port)
    {
        int s = udp_socket(ip, port);
        EXPECT_GE(s, 0) << ip << ":" << port;
        sockets.push_back(s);
        return s;
    }

    // The program in its own working folder, standard output to a file there.
    void start(const std::string& ip)
    {
        relay = spawn({"wine", program, "27016", "27015", ip}, dir + "/stdout.txt", dir + "/wine.txt", dir);
    }

    void write_file(const std::string& name, const std::string& bytes)
    {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out << bytes;
    }

    // Enter presses Exit, the default push button: the program ends with 0.
    void enter_ends_with_0(const std::string& window)
    {
        press(window, "Return");
        std::optional<int> code = wait_exit(relay, step_bound);
        ASSERT_TRUE(code) << "Enter did not end the program";
        EXPECT_EQ(*code, 0);
        relay = -1;
    }

    std::string dir;
    pid_t relay = -1;
    std::vector<int> sockets;
};

TEST_F(WineProgram, relays_both_ways_and_ends_with_exit_code_0_on_enter)
{
    const std::string ip = "127.0.0.90";
    int server = bound_socket(ip, 27016);
    int player = bound_socket(ip, 0);
    int stranger = bound_socket(ip, 0);
    start(ip);

    // The run's first query: the external socket is bound and the set-up done.
    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(relay) << "\nWine said:\n" << read_file(dir + "/wine.txt");
    EXPECT_EQ(q->data, query);
    EXPECT_EQ(q->from_ip, ip);
    EXPECT_EQ(q->from_port, 27015);

    std::string window = wait_window(window_title, start_bound, relay);
    ASSERT_NE(window, "") << "no window titled " << window_title << "; " << what_ended(relay);
    std::this_thread::sleep_for(1s);  // let it draw its fields
    screenshot(dir + "/dialog.png");

    send_to(player, "player to server", ip, 27015);
    std::optional<datagram> in = receive_relayed(server, step_bound);
    ASSERT_TRUE(in) << "the player's datagram did not reach the game server"
                    << "; " << what_ended(relay);
    EXPECT_EQ(in->data, "player to server");
    EXPECT_EQ(in->from_ip, ip);
    EXPECT_EQ(in->from_port, 27100);

    send_to(server, "server to player", ip, 27100);
    std::optional<datagram> out = receive(player, step_bound);
    ASSERT_TRUE(out) << "the game server's datagram did not reach the player"
                     << "; " << what_ended(relay);
    EXPECT_EQ(out->data, "server to player");
    EXPECT_EQ(out->from_ip, ip);
    EXPECT_EQ(out->from_port, 27015);

    // Not from the game server: dropped, with a line on the redirected output,
    // whose bytes are the line's own (binary mode: no CR added before its LF).
    send_to(stranger, "not the server", ip, 27100);
    const std::string line = "handle_internal_to_external: received packet not from server (dropping it)\r\n";
    auto end = std::chrono::steady_clock::now() + step_bound;
    while (read_file(dir + "/stdout.txt") != line && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(dir + "/stdout.txt"), line);
    EXPECT_FALSE(receive(player, 500ms)) << "a stranger's datagram was relayed";

    // Escape is the cancel command: the window stays and the relay goes on.
    press(window, "Escape");
    EXPECT_FALSE(wait_exit(relay, 3s)) << "Escape ended the program";
    send_to(player, "still relaying", ip, 27015);
    std::optional<datagram> again = receive_relayed(server, step_bound);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data, "still relaying");

    // The focus starts on Exit, the default push button.
    enter_ends_with_0(window);
}

TEST_F(WineProgram, held_external_port_shows_the_error_box)
{
    const std::string ip = "127.0.0.91";
    int server = bound_socket(ip, 27016);
    bound_socket(ip, 27015);  // another program holds the external port
    start(ip);

    std::string box = wait_window("Error", start_bound, relay);
    ASSERT_NE(box, "") << "no error box; " << what_ended(relay) << "\nWine said:\n" << read_file(dir + "/wine.txt");
    std::this_thread::sleep_for(1s);
    screenshot(dir + "/error-box.png");
    EXPECT_NE(read_file(dir + "/wine.txt").find("L\"init_external_socket: bind: 10048\\r\\n\""), std::string::npos)
        << "the box's text, as Wine traced it, is not the bind failure with WSAEADDRINUSE";

    press(box, "Return");
    ASSERT_TRUE(window_gone("Error", step_bound)) << "the box was not dismissed";
    // The run ended at its set-up: no query went out.
    EXPECT_FALSE(receive(server, 1s)) << "a query was sent without an external socket";

    std::string window = wait_window(window_title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    enter_ends_with_0(window);
}

// The relay and its game server on 127.0.0.92, the web host on 127.0.0.93:80,
// the master server on 127.0.0.94.
TEST_F(WineProgram, answer_is_announced_to_the_master_server_of_master_ini)
{
    const std::string ip = "127.0.0.92";
    const std::string reply("\x00\x00", 2);
    tcp_peer master("127.0.0.94", 0, {{{reply}}}, 7);
    const std::string port = std::to_string(master.port());
    const std::string page =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><!--s=103200010 master=127.0.0.94:" + port +
        "; web1=127.0.0.93/master.htm; web2=127.0.0.93/backup/master.htm; end-->";
    tcp_peer web("127.0.0.93", 80, {{{page}, 0, false}});
    write_file("master.ini", "serial=103200002\r\nmaster=127.0.0.94\r\nmasterport=1\r\n"
                             "web1=127.0.0.93/master.htm\r\nweb2=\r\nhl_path=C:\\games\\half life\r\n");
    int server = bound_socket(ip, 27016);
    start(ip);

    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(relay) << "\nWine said:\n" << read_file(dir + "/wine.txt");
    ASSERT_EQ(q->data, query);
    send_to(server, "info", ip, 27015);  // the answer; its content does not matter

    // Standard output is in binary mode: the file holds the lines' own bytes,
    // as the Linux program writes them.
    const std::string lines = "Submitting server.\n\rUpdated master server with new information.\r\n";
    auto end = std::chrono::steady_clock::now() + step_bound;
    while (read_file(dir + "/stdout.txt") != lines && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(dir + "/stdout.txt"), lines);

    std::string window = wait_window(window_title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    std::this_thread::sleep_for(1s);
    screenshot(dir + "/announced.png");
    enter_ends_with_0(window);
    master.stop();
    web.stop();

    ASSERT_EQ(web.connections().size(), 1u);
    EXPECT_EQ(web.connections()[0].request, "GET /master.htm HTTP/1.1\r\nHost: 127.0.0.93\r\n\r\n");
    ASSERT_EQ(master.connections().size(), 1u);
    EXPECT_EQ(master.connections()[0].request, std::string("vexra\x69\x87", 7)) << "the tag and port 27015";
    EXPECT_EQ(read_file(dir + "/master.ini"), "# master.ini - Tarnwick master server info\r\n"
                                              "# don't edit it, you'll fsck it up :)\r\n"
                                              "\r\n"
                                              "serial=103200010\r\n"
                                              "master=127.0.0.94\r\n"
                                              "masterport=" +
                                                  port +
                                                  "\r\n"
                                                  "web1=127.0.0.93/master.htm\r\n"
                                                  "web2=127.0.0.93/backup/master.htm\r\n"
                                                  "hl_path=C:\\games\\half life\r\n");
}

// The program in a folder whose name has a letter above 127 in the ANSI code
// page (U with diaeresis, 0xDC in code page 1252), started as one types it in
// cmd.exe, by its unquoted path: the letter belongs to the program name, and
// the three words after it are the arguments. (Wine itself would quote the
// path of a program it is given.)
TEST_F(WineProgram, unquoted_path_with_a_letter_above_127_keeps_its_arguments)
{
    const std::string ip = "127.0.0.180";
    const std::string folder = dir + "/\xC3\x9C"
                                     "berall";  // the folder's name in UTF-8, as Wine reads it
    mkdir(folder.c_str(), 0755);
    ASSERT_EQ(run({"cp", program, folder + "/mervyx.exe"}), 0);
    std::string typed = "Z:" + folder + "/mervyx.exe 27216 27215 " + ip;
    std::replace(typed.begin(), typed.end(), '/', '\\');
    int server = bound_socket(ip, 27216);
    // cmd /c waits for the program and ends with its exit code.
    relay = spawn({"wine", "cmd", "/c", typed}, dir + "/stdout.txt", dir + "/wine.txt", dir);

    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query at port 27216; " << what_ended(relay) << "\nWine said:\n"
                   << read_file(dir + "/wine.txt");
    EXPECT_EQ(q->data, query);
    EXPECT_EQ(q->from_ip, ip);
    EXPECT_EQ(q->from_port, 27215) << "the external port is the second word";

    std::string window = wait_window(window_title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    enter_ends_with_0(window);
}

// A full server under Winsock, where a receive gives one datagram and blocks
// on an empty socket: the game server's datagrams to all 64 players are ready
// in one pass (the program is stopped, SIGSTOP, while they queue up), and each
// socket is received from once in that pass, so nothing waits on a socket that
// is empty. Afterwards player 0's next datagram does not wait for one of
// player 63's, nor the other way round. (The bound is a bound on a hang, not a
// measure of speed.)
TEST_F(WineProgram, full_server_relays_to_each_player_without_waiting_for_another)
{
    const std::string ip = "127.0.1.1";
    int server = bound_socket(ip, 27016);
    constexpr int players = 64;
    std::vector<int> player;
    for (int i = 0; i < players; i++)
        player.push_back(bound_socket(ip, 0));
    start(ip);
    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(relay) << "\nWine said:\n" << read_file(dir + "/wine.txt");

    // Each player takes an entry; the game server learns its internal port.
    std::vector<int> port_of(players, 0);
    for (int i = 0; i < players; i++) {
        send_to(player[i], "join " + std::to_string(i), ip, 27015);
        std::optional<datagram> in = receive_relayed(server, step_bound);
        ASSERT_TRUE(in) << "player " << i << "'s datagram did not reach the game server; " << what_ended(relay);
        ASSERT_EQ(in->data, "join " + std::to_string(i));
        port_of[i] = in->from_port;
    }

    // Hold the program, then queue one datagram for each player.
    ASSERT_EQ(kill(relay, SIGSTOP), 0);
    for (int i = 0; i < players; i++)
        send_to(server, "first to " + std::to_string(i), ip, port_of[i]);
    ASSERT_EQ(kill(relay, SIGCONT), 0);

    for (int i = 0; i < players; i++) {
        std::optional<datagram> out = receive(player[i], step_bound);

        ASSERT_TRUE(out) << "player " << i << " got nothing; " << what_ended(relay);
        EXPECT_EQ(out->data, "first to " + std::to_string(i));
    }
    for (int i : {0, players - 1}) {
        send_to(server, "later to " + std::to_string(i), ip, port_of[i]);
        std::optional<datagram> out = receive(player[i], step_bound);
        ASSERT_TRUE(out) << "player " << i << "'s later datagram was held; " << what_ended(relay);
        EXPECT_EQ(out->data, "later to " + std::to_string(i));
    }

    std::string window = wait_window(window_title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    enter_ends_with_0(window);
}

// An announcement waits on a master server that never replies (5 s) while a
// player is relayed all along: each round trip comes back within its bound
// (a bound on a hang: with the announcement on the relay thread one took 5 s).
// The announcement thread then shows "No" in the window, and the call returns,
// for the next answer's announcement follows it; the window still takes Enter.
TEST_F(WineProgram, player_is_relayed_while_an_announcement_waits_on_a_silent_master)
{
    const std::string ip = "127.0.3.91";
    tcp_peer master(ip.c_str(), 0, {peer_reply{{}, 0, false}, peer_reply{{}, 0, false}}, 7);
    write_file("master.ini", "serial=103200002\r\nmaster=" + ip + "\r\nmasterport=" + std::to_string(master.port()) +
                                 "\r\nweb1=" + ip + "\r\nweb2=\r\n");
    int server = bound_socket(ip, 27016);
    int player = bound_socket(ip, 0);
    start(ip);
    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(relay) << "\nWine said:\n" << read_file(dir + "/wine.txt");

    // One round trip: the player's datagram to the game server and its echo back.
    auto round_trip = [&](const std::string& data, std::chrono::milliseconds bound) {
        send_to(player, data, ip, 27015);
        std::optional<datagram> in = receive_relayed(server, bound);
        if (!in || in->data != data)
            return false;
        send_to(server, data, in->from_ip, in->from_port);
        std::optional<datagram> out = receive(player, bound);
        return out && out->data == data;
    };
    ASSERT_TRUE(round_trip("join", step_bound)) << what_ended(relay);

    send_to(server, "answer", ip, 27015);
    auto end = std::chrono::steady_clock::now() + 7s;
    int trips = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(round_trip("during " + std::to_string(trips), 1s))
            << "round trip " << trips << " during the announcement was held; " << what_ended(relay);
        trips++;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(master.accepted(), 1);
    // The first has ended (5 s); the second follows only once the first's
    // window operation has returned.
    send_to(server, "again", ip, 27015);
    end = std::chrono::steady_clock::now() + step_bound;
    while (master.accepted() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(master.accepted(), 2) << "the announcement thread did not come back from the window";
    EXPECT_EQ(read_file(dir + "/stdout.txt"), "Submitting server.\n\rSubmitting server.\n\r");

    std::string window = wait_window(window_title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    screenshot(dir + "/announcing.png");
    enter_ends_with_0(window);
    std::printf("Wine: %d round trips during a 5 s announcement, each within 1 s\n", trips);
}

// Standard error a file (`2> players.log`): the player lines go there, one
// LF-ended line each, as the Linux console writes them: one as the player takes
// an entry, one as the entry is freed when the game server has been silent to
// the player for more than 60 seconds.
TEST_F(WineProgram, player_lines_go_to_a_redirected_standard_error)
{
    const std::string ip = "127.0.3.90";
    int server = bound_socket(ip, 27016);
    int player = bound_socket(ip, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(player, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string pair = ip + ":" + std::to_string(ntohs(a.sin_port)) + " via " + ip + ":27100";
    start(ip);  // standard error to wine.txt

    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(relay) << "\nWine said:\n" << read_file(dir + "/wine.txt");
    send_to(player, "join", ip, 27015);
    std::optional<datagram> in = receive_relayed(server, step_bound);
    ASSERT_TRUE(in) << what_ended(relay);
    EXPECT_EQ(in->from_port, 27100);

    const std::string taken = "Player: " + pair + "\n";
    auto end = std::chrono::steady_clock::now() + step_bound;
    while (read_file(dir + "/wine.txt").find(taken) == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(dir + "/wine.txt"), taken) << "standard error holds the one line and nothing else";

    // The game server never answers the player: the sweep frees the entry once
    // it is past 60 seconds, within a pass or so (a pass waits 3 s at most).
    // The gone line's tail (why, and the entry's figures) is not matched here.
    const std::string gone = taken + "Player gone: " + pair + ", ";
    end = std::chrono::steady_clock::now() + 90s;
    while (read_file(dir + "/wine.txt").find('\n', taken.size()) == std::string::npos &&
           std::chrono::steady_clock::now() < end && what_ended(relay).empty())
        std::this_thread::sleep_for(250ms);
    std::string err = read_file(dir + "/wine.txt");
    EXPECT_EQ(err.substr(0, gone.size()), gone) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << "LF-ended lines: " << err;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\n');

    std::string window = wait_window(window_title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    enter_ends_with_0(window);
}

// The start of text as Wine's trace writes a string, L"..." with its line
// feeds as \n. The trace cuts a long text short, so only the start is compared.
std::string traced_start(const char* text, size_t length)
{
    std::string out = "L\"";
    for (size_t i = 0; i < length && text[i] != '\0'; i++)
        out += text[i] == '\n' ? std::string("\\n") : std::string(1, text[i]);
    return out;
}

// Boxes that end the program before its window opens: a lone --version or
// --help answers instead of starting a relay (the help Windows' own, not the
// console's), and a third word of 0.0.0.0 is a bad address. Each box has the
// caption "mervyx" and no icon.
TEST_F(WineProgram, start_up_boxes_end_the_program)
{
    struct box_case {
        std::vector<std::string> args;
        std::string traced;  // the box's text and caption as Wine's trace shows them
        int exit_code;
        const char* picture;  // the box's screenshot, kept in the case's folder
    };
    const box_case cases[] = {
        {{"--version"}, "L\"mervyx " MERVYX_VERSION "\"", 0, "version-box.png"},
        {{"--help"}, traced_start(windows_help_text, 200), 0, "help-box.png"},
        {{"27016", "27015", "0.0.0.0"}, "L\"Bad IP. Use #.#.#.# format.\"", 255, "bad-address-box.png"},
    };
    for (const box_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {"wine", program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        relay = spawn(argv, dir + "/stdout.txt", dir + "/wine.txt", dir);
        std::string box = wait_window("mervyx", start_bound, relay);
        ASSERT_NE(box, "") << "no box; " << what_ended(relay) << "\nWine said:\n" << read_file(dir + "/wine.txt");
        std::string traced = read_file(dir + "/wine.txt");
        EXPECT_NE(traced.find(c.traced), std::string::npos) << traced;
        screenshot(dir + "/" + c.picture);
        press(box, "Return");
        std::optional<int> code = wait_exit(relay, step_bound);
        ASSERT_TRUE(code) << "the box did not end the program";
        EXPECT_EQ(*code, c.exit_code);
        relay = -1;
        EXPECT_EQ(read_file(dir + "/stdout.txt"), "");
    }
}

}  // namespace
