// What the tests of the Windows program under Wine share: the tools they run,
// the session (network namespace, X display, Wine prefix), windows and keys,
// and datagrams. See tests/support/wine.h.
#include "tests/support/wine.h"

#include "tests/support/desktop.h"
#include "tests/support/process.h"
#include "tests/support/udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;

const std::string query = game_server_query();
std::string work_dir;
session the_session;

// ---------------------------------------------------------------------------
// Processes

// Runs a helper tool to its end, bounded: its exit code and standard output.
int run(const std::vector<std::string>& argv, std::string* output, std::chrono::milliseconds bound,
        const std::string& dir)
{
    std::string out = work_dir + "/tool-output.txt";
    pid_t pid = spawn(argv, out, "", dir);
    std::optional<int> code = wait_exit(pid, bound);
    if (!code)
        stop(pid);
    if (output)
        *output = read_text(out);
    return code.value_or(-1);
}

// ---------------------------------------------------------------------------
// The session: namespace, X display, Wine prefix

void wineserver_kill() { run({"wineserver", "-k"}, nullptr, 30s); }

// Why a process the test relies on has ended, or "" while the display and
// program (-1: none) run. Nothing is reaped: stop() and wait_exit() still do.
std::string what_ended(pid_t program)
{
    siginfo_t info{};
    if (the_session.xvfb <= 0 ||
        (waitid(P_PID, static_cast<id_t>(the_session.xvfb), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == the_session.xvfb))
        return "the X server Xvfb has ended; its log says:\n" + read_text(work_dir + "/xvfb.log");
    info = {};
    if (program > 0 && waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == program)
        return "the program has ended (" + std::string(info.si_code == CLD_EXITED ? "exit code " : "signal ") +
               std::to_string(info.si_status) + ")";
    return "";
}

namespace {

// A virtual display of the test's own (tests/support/desktop.h), reached only
// through this namespace's abstract socket, so other X servers on the host
// neither see nor disturb it.
std::string start_xvfb()
{
    x_display display;
    bool up = start_x_display(&display, 96, "1024x768x24", work_dir + "/xvfb.log");
    the_session.xvfb = display.pid;
    return up && what_ended().empty() ? display.name : "";
}

std::string prepare(const std::string& dir, const std::vector<std::string>& files,
                    const std::vector<std::string>& addresses, const std::vector<std::string>& tools)
{
    work_dir = dir;
    for (const char* tool : {"wine", "wineserver", "wineboot", "Xvfb", "xdotool", "import", "ip"})
        if (!have_program(tool))
            return std::string(tool) + " is not installed (scripts/deps.sh wine)";
    for (const std::string& tool : tools)
        if (!have_program(tool))
            return tool + " is not installed (scripts/deps.sh windows)";
    for (const std::string& file : files)
        if (access(file.c_str(), R_OK) != 0)
            return file + " is not built (make package-windows)";
    mkdir(work_dir.c_str(), 0755);  // the tools' output lands there
    if (!isolate_network())
        return "no network namespace of its own with its loopback up (needs root)";
    for (const std::string& addr : addresses)
        if (run({"ip", "addr", "add", addr + "/32", "dev", "lo"}) != 0)
            return "cannot add " + addr;

    std::string display = start_xvfb();
    if (display.empty())
        return "Xvfb did not start (" + work_dir + "/xvfb.log)";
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
}  // namespace

// ---------------------------------------------------------------------------
// Windows and keys

// The X window whose name is exactly title, once it is there; "" after the
// bound, or at once when the display or the program (if given) has ended.
std::string wait_window(const std::string& title, std::chrono::milliseconds bound, pid_t program)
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

std::string address_of(int s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return "";
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

void send_to(int s, const std::string& data, const std::string& ip, int port)
{
    ASSERT_EQ(udp_send(s, data, ip, static_cast<std::uint16_t>(port)), static_cast<int>(data.size()));
}

namespace {

// The next datagram within bound: any, or the next that is not the game-server query.
std::optional<datagram> next_datagram(int s, std::chrono::milliseconds bound, bool past_query)
{
    datagram d;
    peer_address from;
    int ms = static_cast<int>(bound.count());
    if (!(past_query ? udp_recv_skipping_query(s, &d.data, &from, ms) : udp_recv(s, &d.data, &from, ms)))
        return std::nullopt;
    d.from_ip = from.ip;
    d.from_port = from.port;
    return d;
}

}  // namespace

std::optional<datagram> receive(int s, std::chrono::milliseconds bound) { return next_datagram(s, bound, false); }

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

std::optional<datagram> receive_relayed(int s, std::chrono::milliseconds bound)
{
    return next_datagram(s, bound, true);
}

void wine_environment::SetUp()
{
    the_session.why_not = prepare(dir_, files_, addresses_, tools_);
    the_session.ready = the_session.why_not.empty();
}

void wine_environment::TearDown()
{
    if (the_session.ready)
        wineserver_kill();
    stop(the_session.xvfb);
}

void wine_case::SetUp()
{
    if (!the_session.ready) {
        if (std::getenv("MERVYX_REQUIRE_WINE"))
            FAIL() << the_session.why_not;
        GTEST_SKIP() << the_session.why_not;
    }
    std::string ended = what_ended();
    ASSERT_EQ(ended, "") << "no display for the program";
    dir = work_dir + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
}

void wine_case::TearDown()
{
    for (int s : sockets)
        close(s);
}

int wine_case::bound_socket(const std::string& ip, int port)
{
    int s = udp_open(ip, static_cast<std::uint16_t>(port));
    EXPECT_GE(s, 0) << ip << ":" << port;
    sockets.push_back(s);
    return s;
}

std::string windows_path(const std::string& linux_path)
{
    std::string path = "Z:" + linux_path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string drive_c(const std::string& windows_path)
{
    std::string path = work_dir + "/prefix/drive_c/" + windows_path.substr(3);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}
