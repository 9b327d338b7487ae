// build/mervyx's start-up as a host meets it: the host's own address by its
// name (or none), an address given on the command line, and a lone --version
// or --help. Each case runs in a network, mount and host-name space of its own,
// with a hosts file and a name server of the test's own: nothing is asked of
// the host's. Addresses 127.0.3.1-29.
#include "app/startup.h"
#include "tests/support/process.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <ostream>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char host_name[] = "mervyx-lookup-test";
const std::string name_server_ip = "127.0.3.1";  // the only name server the host knows
const std::string unknown_line = std::string(bad_address_caption) + ": " + unknown_address_text + "\n";

// Puts the test process into namespaces of its own, where this host is called
// host_name, /etc/hosts holds localhost and hosts_line, and the name server is
// 127.0.3.1:53, which listens only when the test opens it (a lookup of a name
// in no hosts file then asks it and gets no answer; without it, the lookup
// fails at once). False when the namespaces cannot be had (needs root).
bool own_host(const std::string& dir, const std::string& hosts_line)
{
    if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        !isolate_network())
        return false;
    std::string resolv = dir + "/resolv.conf";
    std::ofstream(resolv) << "nameserver " << name_server_ip << "\noptions timeout:2 attempts:1\n";
    std::string hosts = dir + "/hosts";
    std::ofstream(hosts) << "127.0.0.1 localhost\n" << hosts_line;
    return mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0 &&
           mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
           sethostname(host_name, sizeof host_name - 1) == 0;
}

const char no_namespaces[] = "no namespaces of its own (needs root)";

// ---------------------------------------------------------------------------
// No third word: the host's own address, or an end with exit code 1

struct lookup_case {
    const char* name;
    std::vector<std::string> args;  // no address among them
    std::string hosts_line;         // what /etc/hosts says of host_name
    std::string first_error;        // the lookup's error line before the end ("" for none)
};

void PrintTo(const lookup_case& c, std::ostream* os) { *os << c.name; }

class start_up_lookup : public ::testing::TestWithParam<lookup_case> {};

TEST_P(start_up_lookup, without_the_host_address_ends_with_exit_code_1)
{
    const lookup_case& c = GetParam();
    std::string dir = make_test_dir(case_folder_name());
    if (!own_host(dir, c.hosts_line))
        GTEST_SKIP() << no_namespaces;
    relay_process relay;
    start_relay(&relay, c.args, dir);
    EXPECT_EQ(wait_exit(&relay, 8000), 1) << relay.err;
    pump(&relay, 100);
    // The lookup's own error line may be followed by a line that explains its
    // number; the program's last word is always the unknown address.
    EXPECT_EQ(relay.err.substr(0, c.first_error.size()), c.first_error) << relay.err;
    ASSERT_GE(relay.err.size(), unknown_line.size()) << relay.err;
    EXPECT_EQ(relay.err.substr(relay.err.size() - unknown_line.size()), unknown_line);
    EXPECT_EQ(relay.err.find("Start:"), std::string::npos) << "a run started: " << relay.err;
    stop_relay(&relay);
}

INSTANTIATE_TEST_SUITE_P(
    cases, start_up_lookup,
    ::testing::Values(
        // No hosts entry and no name server: the name has no address.
        lookup_case{"name_unresolvable", {}, "", "Error: get_my_ip: gethostbyname: 2\n"},
        lookup_case{"name_unresolvable_with_ports", {"27016", "27015"}, "", "Error: get_my_ip: gethostbyname: 2\n"},
        // The lookup succeeds, but with no address to relay on.
        lookup_case{"name_gives_zero", {"27016", "27015"}, std::string("0.0.0.0 ") + host_name + "\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart: a name that resolves gives both addresses, and the relay runs.
TEST(start_up_e2e, host_address_by_name_is_relayed_on)
{
    std::string dir = make_test_dir(case_folder_name());
    if (!own_host(dir, std::string("127.0.3.5 ") + host_name + "\n"))
        GTEST_SKIP() << no_namespaces;
    int server = udp_open("127.0.3.5", 27016);
    ASSERT_GE(server, 0);
    relay_process relay;
    start_relay(&relay, {}, dir);
    std::string query;
    peer_address from;
    ASSERT_TRUE(udp_recv(server, &query, &from, 8000)) << "no run: " << relay.err;
    EXPECT_EQ(query, game_server_query());
    EXPECT_EQ(from.ip, "127.0.3.5");
    EXPECT_EQ(from.port, 27015);
    EXPECT_TRUE(wait_err_line(&relay, "Internal Address: 127.0.3.5:27016", 3000)) << relay.err;
    ASSERT_TRUE(signal_relay(&relay, SIGTERM));
    EXPECT_EQ(wait_exit(&relay, 3000), 0);
    stop_relay(&relay);
    fd_close(server);
}

// With an address given there is no lookup at all: a silent name server would
// otherwise hold the start for seconds. The run's first query proves that
// start-up is over; the name server has heard nothing by then.
TEST(start_up_e2e, address_given_makes_no_lookup)
{
    std::string dir = make_test_dir(case_folder_name());
    if (!own_host(dir, ""))
        GTEST_SKIP() << no_namespaces;
    int name_server = udp_open(name_server_ip, 53);
    ASSERT_GE(name_server, 0);
    int server = udp_open("127.0.3.6", 27016);
    ASSERT_GE(server, 0);
    relay_process relay;
    start_relay(&relay, {"27016", "27015", "127.0.3.6"}, dir);
    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv(server, &got, &from, 5000)) << "no run: " << relay.err;
    EXPECT_FALSE(udp_recv(name_server, &got, &from, 0)) << "a lookup asked the name server";
    EXPECT_EQ(relay.err.find("Error:"), std::string::npos) << relay.err;
    ASSERT_TRUE(signal_relay(&relay, SIGTERM));
    EXPECT_EQ(wait_exit(&relay, 3000), 0);
    stop_relay(&relay);
    fd_close(server);
    fd_close(name_server);
}

// A third word that converts to 0.0.0.0 is a bad address, whatever its form.
class zero_address : public ::testing::TestWithParam<const char*> {};

TEST_P(zero_address, exits_255_with_the_bad_address_line)
{
    relay_process relay;
    start_relay(&relay, {"27016", "27015", GetParam()}, make_test_dir(case_folder_name()));
    EXPECT_EQ(wait_exit(&relay, 3000), 255);
    pump(&relay, 100);
    EXPECT_EQ(relay.err, std::string(bad_address_caption) + ": " + bad_address_text + "\n");
    stop_relay(&relay);
}

INSTANTIATE_TEST_SUITE_P(forms, zero_address, ::testing::Values("0.0.0.0", "0", "0x0.0"), [](const auto& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
});

// ---------------------------------------------------------------------------
// A lone --version or --help: the answer on standard output and exit code 0,
// before any lookup (the silent name server hears nothing) and with no run.

struct answer_case {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // standard output, exactly; "" checks the help's parts
};

void PrintTo(const answer_case& c, std::ostream* os) { *os << c.name; }

class start_up_answer : public ::testing::TestWithParam<answer_case> {};

TEST_P(start_up_answer, is_written_before_any_lookup_and_exits_0)
{
    const answer_case& c = GetParam();
    std::string dir = make_test_dir(case_folder_name());
    if (!own_host(dir, ""))
        GTEST_SKIP() << no_namespaces;
    int name_server = udp_open(name_server_ip, 53);
    ASSERT_GE(name_server, 0);
    relay_process relay;
    start_relay(&relay, c.args, dir);
    EXPECT_EQ(wait_exit(&relay, 3000), 0) << relay.err;
    pump(&relay, 100);
    if (!c.out.empty()) {
        EXPECT_EQ(relay.out, c.out);
    } else {
        EXPECT_EQ(relay.out.rfind("Usage: mervyx [<game server port> <external port> [<address>]]\n", 0), 0u)
            << relay.out;
        EXPECT_NE(relay.out.find("start, stop, status, exit"), std::string::npos) << "the console's commands";
        EXPECT_NE(relay.out.find("master.ini"), std::string::npos);
        EXPECT_NE(relay.out.find("current working folder"), std::string::npos) << "where master.ini is read";
        EXPECT_EQ(relay.out.back(), '\n');
    }
    EXPECT_EQ(relay.err, "") << "the console wrote lines: a run started";
    std::string got;
    peer_address from;
    EXPECT_FALSE(udp_recv(name_server, &got, &from, 0)) << "a lookup asked the name server";
    stop_relay(&relay);
    fd_close(name_server);
}

INSTANTIATE_TEST_SUITE_P(cases, start_up_answer,
                         ::testing::Values(answer_case{"version", {"--version"}, "mervyx " MERVYX_VERSION "\n"},
                                           answer_case{"help", {"--help"}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// An answer that standard output cannot take is a failure: exit code 1 and the
// reason on standard error, as a script that checks the code needs to know.
TEST(start_up_e2e, answer_that_cannot_be_written_exits_1)
{
    for (const char* word : {"--version", "--help"}) {
        SCOPED_TRACE(word);
        relay_process relay;
        start_program(&relay, "/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", MERVYX_PROGRAM, word},
                      make_test_dir(case_folder_name()));
        EXPECT_EQ(wait_exit(&relay, 3000), 1) << relay.err;
        pump(&relay, 100);
        EXPECT_EQ(relay.err, "mervyx: cannot write: No space left on device\n");
        stop_relay(&relay);
    }
}

// Any other single word is still ignored: start-up goes on to the lookup of
// the host's own address, as with no words at all.
TEST(start_up_e2e, other_single_word_is_ignored)
{
    std::string dir = make_test_dir(case_folder_name());
    if (!own_host(dir, ""))
        GTEST_SKIP() << no_namespaces;
    int name_server = udp_open(name_server_ip, 53);
    ASSERT_GE(name_server, 0);
    relay_process relay;
    start_relay(&relay, {"--Version"}, dir);
    std::string query;
    peer_address from;
    EXPECT_TRUE(udp_recv(name_server, &query, &from, 3000)) << "no lookup: " << relay.out << relay.err;
    ASSERT_TRUE(signal_relay(&relay, SIGTERM));
    EXPECT_EQ(wait_exit(&relay, 8000), 0);
    EXPECT_EQ(relay.out, "");
    stop_relay(&relay);
    fd_close(name_server);
}

}  // namespace
