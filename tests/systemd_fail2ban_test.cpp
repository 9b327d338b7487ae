// The example fail2ban filter and jail under a real systemd (the suite's
// sandbox), set up as their instructions say, with fail2ban's own service
// reading the journal: the lines of mervyx.service and of an instance count,
// forged lines of an unprivileged user do not, a host whose 20 ports complete
// the game's join handshake lands in the jail's nftables set, and one whose 20
// ports only send (as forged datagrams do) takes nothing that counts. Once
// with a volatile journal (/run/log/journal) and once with a persistent one
// (/var/log/journal).
#include "common/line_prefixes.h"
#include "tests/peers/game_server.h"
#include "tests/peers/public_crowd.h"
#include "tests/support/sandbox.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct journal_case {
    const char* storage;  // journald's Storage=
    const char* folder;   // where its files are then
    const char* prefix;   // of every address of this case: 127.0.5.<prefix><n>
};

void PrintTo(const journal_case& c, std::ostream* os) { *os << c.storage; }

struct fail2ban_under_systemd : ::testing::TestWithParam<journal_case> {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(sandbox_clean()); }
    // The journal as the sandbox booted it, for the cases after this one.
    void TearDown() override
    {
        sandbox_out("rm -f /etc/systemd/journald.conf.d/zz-mervyx-test.conf && systemctl restart systemd-journald");
    }
};

// How many lines of the journal the installed filter matches for address, as
// fail2ban-regex judges the journal by the filter's journalmatch.
int matches_of(const std::string& matched, const std::string& address)
{
    std::istringstream in(matched);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(player_taken_prefix + address + ":") != std::string::npos)
            n++;
    return n;
}

// A case's addresses, 127.0.5.<prefix><n>.
struct case_addresses {
    std::string plain_ip;       // mervyx.service
    std::string instance_ip;    // mervyx@jail
    std::string forged;         // only in forged lines
    std::string one_take;       // a player of the plain unit
    std::string instance_take;  // a player of the instance
    std::string flood;          // 20 players who join
    std::string forged_takes;   // 20 senders who never join
};

case_addresses addresses_of(const journal_case& c)
{
    auto at = [&](char n) { return "127.0.5." + std::string(c.prefix) + n; };
    return {at('0'), at('1'), at('2'), at('3'), at('4'), at('5'), at('6')};
}

// journald with the case's Storage=, its journal file in the case's folder.
void journal_in(const journal_case& c)
{
    sandbox_out(std::string("mkdir -p /etc/systemd/journald.conf.d && printf '[Journal]\\nStorage=") + c.storage +
                "\\n' > /etc/systemd/journald.conf.d/zz-mervyx-test.conf && systemctl restart systemd-journald && "
                "journalctl --flush");
    sandbox_out(std::string("test -s ") + c.folder + "/$(cat /etc/machine-id)/system.journal");
}

// The relays as the README sets them up, and the filter and jail as their
// instructions place them. The test's own changes: the players are on
// loopback, which the jail's ignoreip and ignoreself spare, and Debian's sshd
// jail, which finds no log here, is off (see the jail's notes).
void start_relays_and_jail(const case_addresses& a)
{
    std::string output;
    ASSERT_EQ(sandbox_run({"dpkg", "-i", package_file("mervyx-common"), package_file("mervyx")}, &output), 0) << output;
    sandbox_out("sed -i 's/^ADDRESS=.*/ADDRESS=" + a.plain_ip +
                "/' /etc/default/mervyx && "
                "sed 's/^ADDRESS=.*/ADDRESS=" +
                a.instance_ip +
                "/' /usr/share/doc/mervyx/instance.conf > /etc/mervyx/jail.conf && "
                "systemctl start mervyx mervyx@jail && "
                "cp /usr/share/doc/mervyx/mervyx-fail2ban.conf /etc/fail2ban/filter.d/mervyx.conf && "
                "cp /usr/share/doc/mervyx/mervyx-fail2ban-jail.local /etc/fail2ban/jail.d/mervyx.local && "
                "printf '[sshd]\\nenabled = false\\n[mervyx]\\nignoreip =\\nignoreself = false\\n' "
                "> /etc/fail2ban/jail.d/zz-mervyx-test.local && "
                "systemctl unmask fail2ban && systemctl start fail2ban");
    ASSERT_TRUE(wait_until(30000, [] {
        std::string status;
        return sandbox_run({"fail2ban-client", "status", "mervyx"}, &status) == 0;
    })) << sandbox_out("journalctl -u fail2ban --no-pager | tail -20; tail -20 /var/log/fail2ban.log");
}

// Anyone may give a line any identifier, and may name the trusted fields too,
// which journald then replaces with its own: 20 lines of each kind.
void forge_lines(const std::string& take)
{
    sandbox_out("for i in $(seq 20); do echo '" + take +
                "'; done | setpriv --reuid=nobody --regid=nogroup --clear-groups systemd-cat -t mervyx && "
                "for i in $(seq 20); do printf 'MESSAGE=" +
                take +
                "\\nSYSLOG_IDENTIFIER=mervyx\\n_SYSTEMD_UNIT=mervyx.service\\n"
                "_SYSTEMD_SLICE=system-mervyx.slice\\n' | "
                "setpriv --reuid=nobody --regid=nogroup --clear-groups logger --journald; done");
}

// Players who complete the game's handshake through relay:port, from one address.
bool joined(game_server* server, const std::string& from, const std::string& relay, std::uint16_t port, int players)
{
    crowd_plan plan;
    plan.target_ip = relay;
    plan.target_port = port;
    plan.player_ip = from;
    plan.players = players;
    return run_crowd(plan, server).players_joined;
}

// The flood's address is banned, in the jail's nft set and its status; no
// forged address is, whether it came in a forged line or in datagrams.
void expect_only_the_flood_banned(const case_addresses& a)
{
    ASSERT_TRUE(wait_until(15000, [&] {
        std::string status;
        sandbox_run({"fail2ban-client", "status", "mervyx"}, &status);
        return status.find(a.flood) != std::string::npos;
    })) << sandbox_out("fail2ban-client status mervyx; tail -20 /var/log/fail2ban.log");
    std::string set = sandbox_out("nft list set inet f2b-table addr-set-mervyx");
    EXPECT_NE(set.find(a.flood), std::string::npos) << set;
    EXPECT_EQ(set.find(a.forged), std::string::npos) << set;
    EXPECT_EQ(set.find(a.forged_takes), std::string::npos) << set;
    std::string status = sandbox_out("fail2ban-client status mervyx");
    EXPECT_EQ(status.find(a.forged), std::string::npos) << status;
    EXPECT_EQ(status.find(a.forged_takes), std::string::npos) << status;
}

TEST_P(fail2ban_under_systemd, bans_on_the_units_lines_and_never_on_forged_ones)
{
    const case_addresses a = addresses_of(GetParam());
    journal_in(GetParam());
    ASSERT_NO_FATAL_FAILURE(start_relays_and_jail(a));
    std::string take = player_taken_prefix + a.forged + ":27005 via " + a.plain_ip + ":27100";
    forge_lines(take);

    ASSERT_TRUE(enter_sandbox_network());
    // The game servers behind both relays; their threads start in the sandbox's network.
    game_server plain_server(a.plain_ip, 27016, 30);
    game_server instance_server(a.instance_ip, 27026, 30);
    // Datagrams forged with one address from 20 of its ports never complete a handshake.
    std::vector<int> forgers;
    for (int i = 0; i < 20; i++) {
        forgers.push_back(udp_open(a.forged_takes, 0));
        ASSERT_GE(forgers.back(), 0);
        ASSERT_GT(udp_send(forgers.back(), "connect", a.plain_ip, 27015), 0);
    }
    // One player on each relay, and 20 from one address's 20 ports.
    ASSERT_TRUE(joined(&plain_server, a.one_take, a.plain_ip, 27015, 1));
    ASSERT_TRUE(joined(&instance_server, a.instance_take, a.instance_ip, 27025, 1));
    ASSERT_TRUE(joined(&plain_server, a.flood, a.plain_ip, 27015, 20));
    // Every take is in the journal before anything is judged.
    ASSERT_TRUE(wait_until(15000, [&] {
        std::string journal;
        sandbox_sh("journalctl -t mervyx -o cat | grep -c '^" + std::string(player_taken_prefix) + a.flood + ":'",
                   &journal);
        return journal == "20\n";
    })) << sandbox_out("journalctl -t mervyx -o cat | tail -30");
    expect_only_the_flood_banned(a);

    std::string matched = sandbox_out("fail2ban-regex --print-all-matched systemd-journal "
                                      "/etc/fail2ban/filter.d/mervyx.conf");
    EXPECT_EQ(matches_of(matched, a.forged), 0) << matched;
    EXPECT_EQ(matches_of(matched, a.one_take), 1) << matched;
    EXPECT_EQ(matches_of(matched, a.instance_take), 1) << matched;
    EXPECT_EQ(matches_of(matched, a.flood), 20) << matched;
    EXPECT_EQ(matches_of(matched, a.forged_takes), 0) << matched;
    // The forged lines are in the journal all the same, under the identifier.
    std::string forged_lines;
    sandbox_sh("journalctl -t mervyx -o cat | grep -c '^" + take + "$'", &forged_lines);
    EXPECT_EQ(forged_lines, "40\n");

    for (int fd : forgers)
        fd_close(fd);
}

INSTANTIATE_TEST_SUITE_P(journals, fail2ban_under_systemd,
                         ::testing::Values(journal_case{"volatile", "/run/log/journal", "1"},
                                           journal_case{"persistent", "/var/log/journal", "2"}),
                         [](const ::testing::TestParamInfo<journal_case>& info) {
                             return std::string(info.param.storage);
                         });

}  // namespace
