// The example fail2ban filter against the console's lines as the journal
// shows them under the units (short format, the units' identifier "mervyx"):
// a take counts, every other line does not. fail2ban's own fail2ban-regex
// judges, with the filter placed beside fail2ban's common.conf as the
// filter's own instructions place it, and alone in a folder as the packages
// install it. The filter and the example jail load with fail2ban's own client.
// (tests/systemd_fail2ban_test.cpp runs them under a real systemd.)
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char fail2ban_regex[] = "/usr/bin/fail2ban-regex";
const char common_conf[] = "/etc/fail2ban/filter.d/common.conf";

struct line_case {
    const char* name;
    const char* line;  // as journalctl prints it
    const char* host;  // the host a match counts against; null: no match
};

void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

struct fail2ban_filter : ::testing::TestWithParam<line_case> {};

// Runs fail2ban-regex -v with the filter at `filter` on a journal of the one
// line in `dir`; its standard output, after asserting that it ran.
std::string run_filter(const std::string& dir, const std::string& filter, const char* line)
{
    std::ofstream(dir + "/journal.txt") << line << "\n";
    std::string output;
    EXPECT_EQ(run_program(fail2ban_regex, {"-v", dir + "/journal.txt", filter}, dir, &output), 0) << output;
    return output;
}

// fail2ban-regex's summary of one line, and (-v) the host a match counts
// against: the player's, never the internal address.
void expect_judged(const std::string& out, const line_case& c)
{
    std::string summary = c.host != nullptr ? "Lines: 1 lines, 0 ignored, 1 matched, 0 missed"
                                            : "Lines: 1 lines, 0 ignored, 0 matched, 1 missed";
    EXPECT_NE(out.find(summary), std::string::npos) << out;
    if (c.host != nullptr) {
        EXPECT_NE(out.find(std::string("|      ") + c.host + "  "), std::string::npos) << out;
    }
}

const std::string shipped_filter = std::string(MERVYX_SOURCE_DIR) + "/packaging/mervyx-fail2ban.conf";

TEST_P(fail2ban_filter, counts_takes_and_nothing_else)
{
    const line_case& c = GetParam();
    // The filter's check is part of the suite: fail2ban is one of the test
    // packages (scripts/packages), so a missing one is a failure.
    ASSERT_EQ(access(fail2ban_regex, X_OK), 0) << fail2ban_regex << " is missing: scripts/deps.sh test";
    ASSERT_TRUE(fs::is_regular_file(common_conf)) << common_conf;

    std::string dir = make_test_dir(std::string("fail2ban_") + c.name);
    fs::create_directories(dir + "/filter.d");
    fs::copy_file(shipped_filter, dir + "/filter.d/mervyx.conf");
    fs::copy_file(common_conf, dir + "/filter.d/common.conf");
    expect_judged(run_filter(dir, dir + "/filter.d/mervyx.conf", c.line), c);
}

// The packages install the filter as documentation, with no fail2ban file
// beside it; an operator tries it there before copying it, as in
// "fail2ban-regex systemd-journal /usr/share/doc/mervyx/mervyx-fail2ban.conf".
TEST(fail2ban_filter_installed, judges_alone_in_the_documentation_folder)
{
    ASSERT_EQ(access(fail2ban_regex, X_OK), 0) << fail2ban_regex << " is missing: scripts/deps.sh test";
    const line_case cases[] = {
        {"take", "Dec 25 10:00:00 host mervyx[123]: Player: 203.0.113.7:27005 via 127.0.0.1:27103", "203.0.113.7"},
        {"listed",
         "Dec 25 10:00:00 host mervyx[123]: Listed: 203.0.113.7:27005 via 127.0.0.1:27103, after 5 s, 3 in, 4 out",
         nullptr},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_test_dir(std::string("fail2ban_installed_") + c.name);
        fs::create_directories(dir + "/doc");
        fs::copy_file(shipped_filter, dir + "/doc/mervyx-fail2ban.conf");
        expect_judged(run_filter(dir, dir + "/doc/mervyx-fail2ban.conf", c.line), c);
    }
}

// The filter and the jail as shipped, placed as the jail's instructions say
// into a copy of this host's fail2ban settings, load as fail2ban loads them:
// its configuration test passes, and the jail reads the journal's entries of
// the units alone (by their unit and their slice, "+" for either) and bans
// by nftables. Debian's own sshd jail is turned off in the copy, as the
// jail's notes say, since it finds no log on a host without rsyslog.
TEST(fail2ban_jail, loads_as_shipped)
{
    const char fail2ban_client[] = "/usr/bin/fail2ban-client";
    ASSERT_EQ(access(fail2ban_client, X_OK), 0) << fail2ban_client << " is missing: scripts/deps.sh test";
    std::string dir = make_test_dir("fail2ban_jail_loads_as_shipped");
    fs::copy("/etc/fail2ban", dir + "/etc", fs::copy_options::recursive);
    fs::copy_file(shipped_filter, dir + "/etc/filter.d/mervyx.conf");
    fs::copy_file(std::string(MERVYX_SOURCE_DIR) + "/packaging/mervyx-fail2ban-jail.local",
                  dir + "/etc/jail.d/mervyx.local");
    std::ofstream(dir + "/etc/jail.d/zz-no-sshd.local") << "[sshd]\nenabled = false\n";
    for (const char* what : {"-t", "-d"}) {
        std::string output;
        ASSERT_EQ(run_program(fail2ban_client, {"-c", dir + "/etc", what}, dir, &output), 0) << what << "\n" << output;
        if (std::string(what) == "-t") {
            EXPECT_NE(output.find("OK: configuration test is successful"), std::string::npos) << output;
            continue;
        }
        for (const char* setting : {"['add', 'mervyx', 'systemd']",
                                    "['set', 'mervyx', 'addjournalmatch', '_SYSTEMD_UNIT=mervyx.service', '+', "
                                    "'_SYSTEMD_SLICE=system-mervyx.slice']",
                                    "['set', 'mervyx', 'maxretry', 20]", "['set', 'mervyx', 'addaction', 'nftables']",
                                    "['port', '27015'], ['protocol', 'udp']", "['start', 'mervyx']"})
            EXPECT_NE(output.find(setting), std::string::npos) << setting << "\n" << output;
    }
}

#define AT "Dec 25 10:00:00 host mervyx[123]: "

INSTANTIATE_TEST_SUITE_P(
    lines, fail2ban_filter,
    ::testing::Values(
        line_case{"take", AT "Player: 203.0.113.7:27005 via 127.0.0.1:27103", "203.0.113.7"},
        line_case{"take_on_a_lan_address", AT "Player: 198.51.100.20:1 via 192.0.2.1:27163", "198.51.100.20"},
        line_case{"take_of_an_instance",
                  "Dec 25 10:00:00 host mervyx[4711]: Player: 192.0.2.99:27005 via 192.0.2.1:27170", "192.0.2.99"},
        line_case{"listed", AT "Listed: 203.0.113.7:27005 via 127.0.0.1:27103, after 5 s, 3 in, 4 out", nullptr},
        // A player back on its own resting port, after a failed send or a Stop and Start: no new take.
        line_case{"back", AT "Player back: 203.0.113.7:27005 via 127.0.0.1:27103", nullptr},
        // An entry taken back after a restart is no new take.
        line_case{"kept", AT "Player kept: 203.0.113.7:27005 via 127.0.0.1:27103", nullptr},
        line_case{"gone_silent",
                  AT "Player gone: 203.0.113.7:27005 via 127.0.0.1:27103, silent 61 s, after 70 s, 3 in, 4 out",
                  nullptr},
        line_case{"gone_receive_failed",
                  AT "Player gone: 203.0.113.7:27005 via 127.0.0.1:27103, receive failed, after 2 s, 1 in, 0 out",
                  nullptr},
        line_case{"gone_send_failed",
                  AT "Player gone: 203.0.113.7:27005 via 127.0.0.1:27103, send failed, after 2 s, 1 in, 0 out",
                  nullptr},
        line_case{"internal_address", AT "Internal Address: 127.0.0.1:27016", nullptr},
        line_case{"external_address", AT "External Address: 203.0.113.7:27015", nullptr},
        line_case{"status", AT "Status: Run hl.exe or hlds.exe with \"-port 27016\".", nullptr},
        line_case{"hlds_running", AT "HLDS running? Yes", nullptr},
        line_case{"server_public", AT "Server public? No", nullptr},
        line_case{"active_clients", AT "Active clients: 3", nullptr},
        line_case{"start_button", AT "Start: disabled", nullptr}, line_case{"stop_button", AT "Stop: enabled", nullptr},
        line_case{"priority", AT "Priority: nice 0 (-20 was refused)", nullptr},
        line_case{"left_out", AT "Left out: 12 no-entries lines, 3 not-from-server lines, 197 failure lines", nullptr},
        line_case{"socket_error", AT "Error: init_external_socket: bind: 98", nullptr},
        line_case{"no_entries", AT "handle_external_to_internal: no internal entries left", nullptr},
        line_case{"not_from_server", AT "handle_internal_to_external: received packet not from server (dropping it)",
                  nullptr},
        line_case{"announcement", AT "Submitting server.", nullptr},
        line_case{"announcement_cause", AT "Cause: master server 203.0.113.7:30483: refused", nullptr},
        line_case{"master_ini_cause",
                  AT "Cause: master.ini not used: web1 missing or invalid; built-in 127.0.0.1:30483 used.", nullptr},
        line_case{"info_page", AT "Master server info is up to date.", nullptr},
        line_case{"refused_setting",
                  AT "mervyx: ADDRESS=203.0.113.7.1 is not an address (four numbers 0 to 255 with dots)", nullptr}),
    [](const ::testing::TestParamInfo<line_case>& info) { return std::string(info.param.name); });

}  // namespace
