// The units as this build's packages install them, under a real systemd (the
// suite's sandbox): how a relay that fails or crashes is started again, and
// what a restart, an upgrade, a crash and a frozen relay cost 64 players at
// 60 datagrams a second each.
#include "common/line_prefixes.h"
#include "tests/support/process.h"
#include "tests/support/repack.h"
#include "tests/support/sandbox.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

long long ms_since(clock_type::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count();
}

struct units_under_systemd : ::testing::Test {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(sandbox_clean());
        std::string output;
        ASSERT_EQ(sandbox_run({"dpkg", "-i", package_file("mervyx-common"), package_file("mervyx")}, &output), 0)
            << output;
    }

    // An instance's settings file, as the operator writes it.
    static void write_instance(const std::string& instance, const std::string& settings)
    {
        sandbox_out("printf '%s' '" + settings + "' > /etc/mervyx/" + instance + ".conf");
    }
};

std::string main_pid(const std::string& unit) { return unit_property(unit, "MainPID"); }

// ---------------------------------------------------------------------------
// What runs here is the package's: the units systemd loads are the files the
// package installs, with no drop-in over them, and each starts the start shell
// of the package's prefix, with the settings file where the package put it,
// which becomes the package's program.

TEST_F(units_under_systemd, are_the_packages_own_and_start_its_program)
{
    write_instance("wired", "GAME_SERVER_PORT=27086\nEXTERNAL_PORT=27085\nADDRESS=127.0.5.1\n");
    sandbox_out("systemctl start mervyx mervyx@wired");
    struct wiring {
        const char* unit;
        const char* file;
        const char* command;   // ExecStart's words
        const char* settings;  // the file EnvironmentFile names, which may be missing
    };
    for (const wiring& w :
         {wiring{"mervyx.service", "mervyx.service", "/usr/libexec/mervyx/mervyx-start", "/etc/default/mervyx"},
          wiring{"mervyx@wired.service", "mervyx@.service", "/usr/libexec/mervyx/mervyx-start /etc/mervyx/wired.conf",
                 "/etc/mervyx/wired.conf"}}) {
        SCOPED_TRACE(w.unit);
        // /lib is /usr/lib on Debian, and systemd names it so.
        EXPECT_EQ(sandbox_out("realpath " + unit_property(w.unit, "FragmentPath")),
                  std::string("/usr/lib/systemd/system/") + w.file + "\n");
        EXPECT_EQ(unit_property(w.unit, "DropInPaths"), "");
        EXPECT_NE(sandbox_out(std::string("dpkg -S /usr/lib/systemd/system/") + w.file).find("mervyx-common: "),
                  std::string::npos);
        std::string exec_start = unit_property(w.unit, "ExecStart");
        EXPECT_NE(exec_start.find(std::string("argv[]=") + w.command + " ;"), std::string::npos) << exec_start;
        EXPECT_EQ(unit_property(w.unit, "EnvironmentFiles"), std::string(w.settings) + " (ignore_errors=yes)");
        EXPECT_TRUE(wait_until(5000, [&] { return unit_property(w.unit, "ActiveState") == "active"; }))
            << sandbox_out(std::string("journalctl -u ") + w.unit + " --no-pager | tail -5");
        EXPECT_EQ(sandbox_out("readlink /proc/" + main_pid(w.unit) + "/exe"), "/usr/bin/mervyx\n");
    }
    sandbox_out("systemctl stop mervyx mervyx@wired");
}

// ---------------------------------------------------------------------------
// Failures and crashes.

// A socket that cannot be bound (the address is not the host's: the sandbox
// has only loopback) ends the program with exit code 1; the unit waits about
// 5 s before each new start, so it never reaches the start limit of 5 starts
// in 10 s.
TEST_F(units_under_systemd, a_failed_start_is_tried_again_about_every_5_s)
{
    write_instance("down", "GAME_SERVER_PORT=27056\nEXTERNAL_PORT=27055\nADDRESS=192.0.2.1\n");
    std::string output;
    ASSERT_EQ(sandbox_run({"systemctl", "start", "--no-block", "mervyx@down"}, &output), 0) << output;
    std::vector<long long> starts;  // when each new start was seen, ms after the first
    clock_type::time_point first = clock_type::now();
    std::string last;
    while (starts.size() < 3 && ms_since(first) < 20000) {
        std::string at = unit_property("mervyx@down", "ExecMainStartTimestampMonotonic");
        if (at != last && at != "0") {
            starts.push_back(ms_since(first));
            last = at;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(starts.size(), 3u) << sandbox_out("journalctl -u mervyx@down --no-pager | tail -20");
    for (size_t i = 1; i < starts.size(); i++) {
        long long apart = starts[i] - starts[i - 1];
        std::printf("start %zu: %lld ms after the one before\n", i + 1, apart);
        EXPECT_GE(apart, 4500) << "retried too soon";
        EXPECT_LE(apart, 8000) << "retried too late";
    }
    EXPECT_EQ(unit_property("mervyx@down", "Result"), "exit-code");
    EXPECT_NE(unit_property("mervyx@down", "ActiveState"), "failed");
    std::string journal = sandbox_out("journalctl -u mervyx@down --no-pager -o cat");
    EXPECT_NE(journal.find("Error: init_external_socket: bind: 99"), std::string::npos) << journal;
}

// Each crash is restarted within RestartSec, and a relay that crashes again
// and again ends failed at the start limit (5 starts within 10 s).
TEST_F(units_under_systemd, a_crash_loop_ends_in_the_start_limit)
{
    write_instance("crash", "GAME_SERVER_PORT=27066\nEXTERNAL_PORT=27065\nADDRESS=127.0.5.1\n");
    std::string output;
    ASSERT_EQ(sandbox_run({"systemctl", "start", "mervyx@crash"}, &output), 0) << output;
    int crashes = 0;
    for (; crashes < 10; crashes++) {
        std::string pid = main_pid("mervyx@crash");
        if (pid == "0" || unit_property("mervyx@crash", "ActiveState") != "active")
            break;
        clock_type::time_point crashed = clock_type::now();
        ASSERT_EQ(sandbox_run({"systemctl", "kill", "--kill-who=main", "--signal=SIGSEGV", "mervyx@crash"}, &output), 0)
            << output;
        // Back with a new process, or failed for good.
        ASSERT_TRUE(wait_until(10000, [&] {
            std::string state = unit_property("mervyx@crash", "ActiveState");
            return state == "failed" || (state == "active" && main_pid("mervyx@crash") != pid);
        }));
        if (unit_property("mervyx@crash", "ActiveState") == "active")
            std::printf("crash %d: active again after %lld ms\n", crashes + 1, ms_since(crashed));
    }
    EXPECT_EQ(crashes, 5) << "the fifth crash's start is the sixth within 10 s";
    // systemd 252 keeps the crash's result ("signal") and says why it gave up.
    std::string journal = sandbox_out("journalctl -u mervyx@crash --no-pager -o cat");
    EXPECT_NE(journal.find("mervyx@crash.service: Start request repeated too quickly."), std::string::npos) << journal;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(unit_property("mervyx@crash", "ActiveState"), "failed");
    EXPECT_EQ(unit_property("mervyx@crash", "NRestarts"), "5");
}

// A setting that the start shell refuses (exit code 255) is not retried.
TEST_F(units_under_systemd, a_bad_setting_is_never_retried)
{
    write_instance("bad", "GAME_SERVER_PORT=27076\nEXTERNAL_PORT=0\nADDRESS=127.0.5.1\n");
    std::string output;
    EXPECT_NE(sandbox_run({"systemctl", "start", "mervyx@bad"}, &output), 0) << output;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(unit_property("mervyx@bad", "ActiveState"), "failed");
    EXPECT_EQ(unit_property("mervyx@bad", "NRestarts"), "0");
    EXPECT_EQ(unit_property("mervyx@bad", "ExecMainStatus"), "255");
}

// ---------------------------------------------------------------------------
// 64 players at 60 datagrams a second each through mervyx@cs1 to a game
// server that echoes every datagram back to where it came from.

constexpr int player_count = 64;
constexpr int per_second = 60;
constexpr size_t datagram_size = 96;  // about a game client's
const char cs1_ip[] = "127.0.5.40";   // the relay's ADDRESS
const char players_ip[] = "127.0.5.41";
constexpr std::uint16_t cs1_external = 27045;
constexpr std::uint16_t cs1_game_server = 27046;

// A datagram: player index, phase and sequence number, then padding.
struct datagram_head {
    std::uint32_t player;
    std::uint32_t phase;
    std::uint32_t seq;
};

struct players_traffic {
    int server = -1;
    int players[player_count];
    std::uint16_t port_of[player_count] = {};  // the internal port the game server saw each player from
    bool moved[player_count] = {};             // whether the game server saw a player from a new internal port
    std::uint32_t phase = 0;
    std::uint32_t seq = 0;
    int next_player = 0;
    long sent = 0;    // in this phase
    long served = 0;  // of this phase's datagrams, at the game server
    long echoed = 0;  // of this phase's datagrams, back at their players
    clock_type::time_point last_echo;
    long long longest_gap_us = 0;  // between two echoes reaching the players, this phase
    bool echoed_since[player_count] = {};

    // The stand-ins' own sockets get room for a burst (4 MiB, beyond
    // rmem_max, as root may): what a restart costs is then the relay's alone,
    // not the test's.
    void open()
    {
        server = udp_open(cs1_ip, cs1_game_server);
        ASSERT_GE(server, 0);
        for (int& p : players) {
            p = udp_open(players_ip, 0);
            ASSERT_GE(p, 0);
        }
        int room = 4 << 20;
        ASSERT_EQ(setsockopt(server, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room), 0);
        for (int p : players)
            ASSERT_EQ(setsockopt(p, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room), 0);
    }
    void close_all()
    {
        fd_close(server);
        for (int p : players)
            fd_close(p);
    }

    void send_from(int i)
    {
        char buf[datagram_size] = {};
        datagram_head h{static_cast<std::uint32_t>(i), phase, seq++};
        std::memcpy(buf, &h, sizeof h);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(cs1_external);
        inet_pton(AF_INET, cs1_ip, &to.sin_addr);
        if (sendto(players[i], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
            static_cast<ssize_t>(sizeof buf))
            sent++;
    }

    // The game server: every datagram goes back to its sender (the relay's
    // query too, which the relay then takes for the game server's answer).
    void serve()
    {
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n;
        while ((n = recvfrom(server, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len)) >= 0) {
            if (static_cast<size_t>(n) == datagram_size) {
                datagram_head h;
                std::memcpy(&h, buf, sizeof h);
                std::uint16_t port = ntohs(from.sin_port);
                if (h.phase == phase)
                    served++;
                if (h.player < player_count) {
                    if (port_of[h.player] == 0)
                        port_of[h.player] = port;
                    else if (port_of[h.player] != port)
                        moved[h.player] = true;
                }
            }
            sendto(server, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
            len = sizeof from;
        }
    }

    void receive(int i)
    {
        char buf[2048];
        ssize_t n;
        while ((n = recv(players[i], buf, sizeof buf, MSG_DONTWAIT)) >= 0) {
            if (static_cast<size_t>(n) != datagram_size)
                continue;
            datagram_head h;
            std::memcpy(&h, buf, sizeof h);
            clock_type::time_point now = clock_type::now();
            long long gap = std::chrono::duration_cast<std::chrono::microseconds>(now - last_echo).count();
            if (gap > longest_gap_us)
                longest_gap_us = gap;
            last_echo = now;
            if (h.phase == phase) {
                echoed++;
                echoed_since[i] = true;
            }
        }
    }

    // Sends (or only listens) for ms, each player 60 times a second, one
    // player after the other.
    void run(int ms, bool sending)
    {
        const auto interval = std::chrono::microseconds(1000000 / (player_count * per_second));
        clock_type::time_point end = clock_type::now() + std::chrono::milliseconds(ms);
        clock_type::time_point next_send = clock_type::now();
        pollfd fds[player_count + 1];
        fds[0] = {server, POLLIN, 0};
        for (int i = 0; i < player_count; i++)
            fds[i + 1] = {players[i], POLLIN, 0};
        for (clock_type::time_point now = clock_type::now(); now < end; now = clock_type::now()) {
            while (sending && next_send <= now) {
                send_from(next_player);
                next_player = (next_player + 1) % player_count;
                next_send += interval;
            }
            auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>((sending ? next_send : end) - now);
            timespec ts{0, wait.count() > 0 ? static_cast<long>(std::min<long long>(wait.count(), 10000000)) : 0};
            if (ppoll(fds, player_count + 1, &ts, nullptr) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                serve();
            for (int i = 0; i < player_count; i++)
                if (fds[i + 1].revents & POLLIN)
                    receive(i);
        }
    }

    void begin_phase()
    {
        phase++;
        sent = served = echoed = 0;
        longest_gap_us = 0;
        last_echo = clock_type::now();
    }
};

struct event_outcome {
    long sent;
    long lost;
    long lost_in;  // of those, the ones that never reached the game server
    long long gap_ms;
    int players_back;  // players that had an echo after the event
};

// A second of traffic, then event on a thread of its own while the traffic
// goes on, two seconds more, and a second for the last echoes.
event_outcome around(players_traffic* t, const std::function<void()>& event)
{
    t->begin_phase();
    t->run(1000, true);
    std::atomic<bool> done{false};
    std::thread th([&] {
        event();
        done = true;
    });
    while (!done)
        t->run(20, true);
    th.join();
    for (bool& b : t->echoed_since)
        b = false;
    t->run(2000, true);
    t->run(1000, false);
    int back = 0;
    for (bool b : t->echoed_since)
        back += b ? 1 : 0;
    return {t->sent, t->sent - t->echoed, t->sent - t->served, t->longest_gap_us / 1000, back};
}

std::string main_pid_after(const std::string& unit, const std::string& before)
{
    std::string pid;
    wait_until(30000, [&] {
        pid = main_pid(unit);
        return pid != before && pid != "0" && unit_property(unit, "ActiveState") == "active";
    });
    return pid;
}

// The players' datagrams that arrive while no process runs (or while it is
// stopped) wait in the sockets that the store holds; the new process takes the
// sockets back and relays them. The game server must never see a player from
// a new port.
TEST_F(units_under_systemd, a_restart_an_upgrade_a_crash_and_a_freeze_keep_every_players_internal_port)
{
    write_instance("cs1", "GAME_SERVER_PORT=27046\nEXTERNAL_PORT=27045\nADDRESS=127.0.5.40\n");
    std::string output;
    ASSERT_EQ(sandbox_run({"systemctl", "start", "mervyx@cs1"}, &output), 0) << output;
    // The upgrade: these packages, one version higher.
    std::string dir = make_test_dir("systemd_units_upgrade");
    std::string higher = sandbox_out("dpkg-query -W -f '${Version}' mervyx") + "+1";
    std::string higher_common = repacked(package_file("mervyx-common"), higher, dir);
    std::string higher_console = repacked(package_file("mervyx"), higher, dir);

    ASSERT_TRUE(enter_sandbox_network());
    players_traffic t;
    ASSERT_NO_FATAL_FAILURE(t.open());
    t.begin_phase();
    t.run(2000, true);
    for (int i = 0; i < player_count; i++)
        ASSERT_NE(t.port_of[i], 0) << "player " << i << " reached no game server";
    std::printf("net.core.rmem_max %s", sandbox_out("cat /proc/sys/net/core/rmem_max").c_str());

    struct event_case {
        const char* name;
        std::function<void()> event;
    };
    std::string pid = main_pid("mervyx@cs1");
    long long frozen_ms = -1;  // from the SIGSTOP until a new process is active
    const event_case events[] = {
        {"restart", [] { sandbox_out("systemctl restart mervyx@cs1"); }},
        {"upgrade", [&] { sandbox_out("dpkg -i '" + higher_common + "' '" + higher_console + "'"); }},
        {"crash",
         [&] {
             sandbox_out("systemctl kill --kill-who=main --signal=SIGSEGV mervyx@cs1");
             main_pid_after("mervyx@cs1", pid);
         }},
        // A relay that makes no pass: the watchdog aborts it, and the unit
        // starts it again.
        {"freeze",
         [&] {
             clock_type::time_point stopped = clock_type::now();
             sandbox_out("systemctl kill --kill-who=main --signal=SIGSTOP mervyx@cs1");
             main_pid_after("mervyx@cs1", pid);
             frozen_ms = ms_since(stopped);
         }},
    };
    for (const event_case& e : events) {
        SCOPED_TRACE(e.name);
        event_outcome o = around(&t, e.event);
        std::string now = main_pid("mervyx@cs1");
        std::printf("%s: %ld of %ld datagrams lost (%ld on the way to the game server), gap %lld ms, %d of %d "
                    "players back\n",
                    e.name, o.lost, o.sent, o.lost_in, o.gap_ms, o.players_back, player_count);
        EXPECT_NE(now, pid) << "the relay's process is the same";
        EXPECT_EQ(o.players_back, player_count);
        int moved = 0;
        for (bool m : t.moved)
            moved += m ? 1 : 0;
        EXPECT_EQ(moved, 0) << "players the game server saw from a new internal port";
        pid = now;
    }
    std::printf("freeze: a new process active %lld ms after the SIGSTOP\n", frozen_ms);
    EXPECT_GT(frozen_ms, 0);
    EXPECT_LT(frozen_ms, 30000) << "the watchdog came too late";
    // Each player was taken once, and kept by each of the four new processes.
    // (The journal holds the earlier cases' lines too, of other players.)
    std::string journal = sandbox_out("journalctl -u mervyx@cs1 --no-pager -o cat");
    EXPECT_NE(journal.find("mervyx@cs1.service: Watchdog timeout (limit 10s)!"), std::string::npos) << journal;
    auto count_lines = [&](const std::string& start) {
        int n = 0;
        std::string line = "\n" + start + players_ip + ":";
        for (size_t at = 0; (at = journal.find(line, at)) != std::string::npos; at++)
            n++;
        return n;
    };
    EXPECT_EQ(count_lines(player_taken_prefix), player_count);
    EXPECT_EQ(count_lines(player_kept_prefix), 4 * player_count);
    EXPECT_EQ(count_lines("Player gone: "), 0);
    t.close_all();
}

// ---------------------------------------------------------------------------
// Upgrades: the new edition's postinst restarts a relay only when both the
// version upgraded from and the relay's own store say that its sockets are
// kept. mervyx@cs2 runs with no room in its store, as a relay of a program
// that stored nothing.

struct upgrades_under_systemd : ::testing::Test {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(sandbox_clean()); }
};

TEST_F(upgrades_under_systemd, restart_only_relays_that_keep_their_sockets)
{
    std::string dir = make_test_dir("systemd_units_upgrades");
    std::string version = sandbox_out("dpkg-deb -f '" + package_file("mervyx") + "' Version");
    version.pop_back();
    std::string output;
    ASSERT_EQ(sandbox_run({"dpkg", "-i", repacked(package_file("mervyx-common"), "0.0.1", dir),
                           repacked(package_file("mervyx"), "0.0.1", dir)},
                          &output),
              0)
        << output;
    sandbox_out("printf 'ADDRESS=127.0.5.50\\n' > /etc/mervyx/cs1.conf && "
                "printf 'ADDRESS=127.0.5.51\\n' > /etc/mervyx/cs2.conf && "
                "mkdir -p /etc/systemd/system/mervyx@cs2.service.d && "
                "printf '[Service]\\nFileDescriptorStoreMax=0\\n' "
                "> /etc/systemd/system/mervyx@cs2.service.d/no-store.conf && "
                "systemctl daemon-reload && systemctl start mervyx@cs1 mervyx@cs2");
    std::string cs1 = main_pid("mervyx@cs1");
    std::string cs2 = main_pid("mervyx@cs2");

    // From 0.0.1, which keeps nothing: both are named and go on.
    ASSERT_EQ(sandbox_run({"dpkg", "-i", package_file("mervyx-common"), package_file("mervyx")}, &output), 0) << output;
    EXPECT_NE(output.find("mervyx: these relays still run the program they were started with:\n"
                          "mervyx:   mervyx@cs1.service\n"
                          "mervyx:   mervyx@cs2.service\n"
                          "mervyx: restart them when no game is on (their players get new internal ports):\n"
                          "mervyx:   systemctl restart mervyx@cs1.service mervyx@cs2.service\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("restarting"), std::string::npos) << output;
    EXPECT_EQ(main_pid("mervyx@cs1"), cs1);
    EXPECT_EQ(main_pid("mervyx@cs2"), cs2);

    // cs1 now runs this version and keeps its sockets; an upgrade from it
    // restarts cs1 only.
    sandbox_out("systemctl restart mervyx@cs1");
    cs1 = main_pid("mervyx@cs1");
    ASSERT_NE(unit_property("mervyx@cs1", "NFileDescriptorStore"), "0");
    ASSERT_EQ(unit_property("mervyx@cs2", "NFileDescriptorStore"), "0");
    ASSERT_EQ(sandbox_run({"dpkg", "-i", repacked(package_file("mervyx-common"), version + "+1", dir),
                           repacked(package_file("mervyx"), version + "+1", dir)},
                          &output),
              0)
        << output;
    EXPECT_NE(output.find("mervyx: restarting these relays on the new program (their players keep their internal "
                          "ports):\nmervyx:   mervyx@cs1.service\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("mervyx:   systemctl restart mervyx@cs2.service\n"), std::string::npos) << output;
    EXPECT_NE(main_pid("mervyx@cs1"), cs1);
    EXPECT_EQ(unit_property("mervyx@cs1", "ActiveState"), "active");
    EXPECT_EQ(main_pid("mervyx@cs2"), cs2);
}

}  // namespace
