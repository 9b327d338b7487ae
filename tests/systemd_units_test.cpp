// The units as this build's packages install them, under a real systemd (the
// suite's sandbox): how a relay that fails or crashes is started again, and
// what a restart, an upgrade and a crash cost 64 players at 60 datagrams a
// second each.
#include "tests/support/process.h"
#include "tests/support/sandbox.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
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
    void TearDown() override { sandbox_clean(); }

    // An instance's settings file, as the operator writes it.
    static void write_instance(const std::string& instance, const std::string& settings)
    {
        sandbox_out("printf '%s' '" + settings + "' > /etc/mervyx/" + instance + ".conf");
    }
};

std::string main_pid(const std::string& unit) { return unit_property(unit, "MainPID"); }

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

}  // namespace
