// What the tests of the Windows program under Wine share. Each test program
// is a session of its own: a network namespace (Wine 8 binds a datagram socket
// that asks for one address to every address instead, so the program's ports
// would otherwise clash with every other test on this host; the test's
// addresses are given to the namespace's loopback as /32, so the program's
// datagrams leave from the address a Windows host would use), a virtual X
// display and a Wine prefix, all under its own folder.
//
// Needs wine, Xvfb, xdotool, ImageMagick's import and ip (scripts/packages,
// group "wine"). Without them every case is skipped, unless
// MERVYX_REQUIRE_WINE is set (as CI does).
#pragma once

#include "tests/peers/work_dir.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

extern const std::string query;  // the game-server query, 12 bytes
extern std::string work_dir;     // the session's folder: prefix, artefacts and working folders

// Wine's first start in a fresh prefix takes a while; later starts take seconds.
constexpr auto prefix_bound = 240s;
constexpr auto start_bound = 90s;
constexpr auto step_bound = 20s;

// ---------------------------------------------------------------------------
// Processes (spawn, wait_exit and stop: tests/support/process.h)

// Runs a helper tool to its end, bounded, in folder dir ("" keeps the test's):
// its exit code and standard output, taken through a file in the session's folder.
int run(const std::vector<std::string>& argv, std::string* output = nullptr, std::chrono::milliseconds bound = 30s,
        const std::string& dir = "");

// ---------------------------------------------------------------------------
// The session

struct session {
    bool ready = false;
    std::string why_not;  // when not ready
    pid_t xvfb = -1;
};
extern session the_session;

// Sets the session up once for the whole test program: its folder dir, the
// files it needs (the programs under test), the loopback addresses it uses,
// and tools it needs beside Wine's.
class wine_environment : public testing::Environment {
  public:
    wine_environment(std::string dir, std::vector<std::string> files, std::vector<std::string> addresses,
                     std::vector<std::string> tools = {})
        : dir_(std::move(dir)), files_(std::move(files)), addresses_(std::move(addresses)), tools_(std::move(tools))
    {}
    void SetUp() override;
    void TearDown() override;

  private:
    std::string dir_;
    std::vector<std::string> files_;
    std::vector<std::string> addresses_;
    std::vector<std::string> tools_;
};
// A case under Wine: it fails (CI) or skips without a session, and fails
// when the display has ended; it has a folder of its own, work_dir/<case>,
// made afresh; the sockets it binds are closed at its end.
class wine_case : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A UDP socket bound to ip:port, closed when the case ends.
    int bound_socket(const std::string& ip, int port);

    std::string dir;
    std::vector<int> sockets;
};

void wineserver_kill();
// The Windows path of a file of the Linux file system (Wine's Z: drive), and
// the Linux path of a path on the prefix's C: drive.
std::string windows_path(const std::string& linux_path);
std::string drive_c(const std::string& windows_path);
// Why a process the test relies on has ended, or "" while the display and
// program (-1: none) run. Nothing is reaped: stop() and wait_exit() still do.
std::string what_ended(pid_t program = -1);

// ---------------------------------------------------------------------------
// Windows and keys

// The X window whose name is exactly title, once it is there; "" after the
// bound, or at once when the display or the program (if given) has ended.
std::string wait_window(const std::string& title, std::chrono::milliseconds bound, pid_t program = -1);
bool window_gone(const std::string& title, std::chrono::milliseconds bound);
// Clicks an empty spot of the window, which makes it the active one, then presses key.
void press(const std::string& window, const std::string& key);
void screenshot(const std::string& path);

// ---------------------------------------------------------------------------
// Datagrams, through tests/support/udp.h

struct datagram {
    std::string data;
    std::string from_ip;
    int from_port = 0;
};

// "a.b.c.d:port" of the socket's own address, as the player lines name it.
std::string address_of(int s);
// Sends data to ip:port; the case fails unless all of it went.
void send_to(int s, const std::string& data, const std::string& ip, int port);
std::optional<datagram> receive(int s, std::chrono::milliseconds bound);
// The first datagram within bound; nothing at once when the display or the
// program has ended, so a case whose program cannot run fails with the reason.
std::optional<datagram> receive_while_running(int s, std::chrono::milliseconds bound, pid_t program);
// The next datagram that is not the game-server query, which repeats every 10 s.
std::optional<datagram> receive_relayed(int s, std::chrono::milliseconds bound);
