// This build's packages installed, switched and removed with apt-get and
// dpkg under a real systemd (the suite's sandbox), with relays running: a
// switch of editions never stops a relay, and the relays it restarts run the
// new edition's program with every player's internal port kept; removing the
// last edition stops them all.
#include "tests/support/sandbox.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct relay_unit {
    const char* unit;
    const char* address;  // its ADDRESS, with the external port 27015 and the game server's 27016
};

const relay_unit relays[] = {
    {"mervyx.service", "127.0.5.30"}, {"mervyx@cs1.service", "127.0.5.31"}, {"mervyx@cs2.service", "127.0.5.32"}};

// Whether the relay's process runs the installed program with the window's
// library (the desktop edition's) or without (the console edition's): "" when
// it runs a program that is gone, or none.
std::string edition_of(const std::string& unit)
{
    std::string pid = unit_property(unit, "MainPID");
    std::string exe;
    sandbox_sh("readlink /proc/" + pid + "/exe", &exe);
    if (exe != "/usr/bin/mervyx\n")
        return "";
    std::string fltk;
    sandbox_sh("grep -c libfltk /proc/" + pid + "/maps", &fltk);
    return fltk == "0\n" ? "mervyx" : "mervyx-desktop";
}

// The packages of mervyx installed ("ii"), in dpkg's order.
std::string installed()
{
    std::string list;
    sandbox_sh("dpkg-query -W -f '${db:Status-Abbrev} ${Package}\\n' 'mervyx*' 2>/dev/null | sed -n 's/^ii  *//p'",
               &list);
    return list;
}

struct packages_under_systemd : ::testing::Test {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(sandbox_clean()); }
};

TEST_F(packages_under_systemd, switching_editions_keeps_every_relay_and_removing_the_last_stops_them)
{
    std::string output;
    ASSERT_EQ(
        sandbox_run({"apt-get", "install", "-y", "-q", package_file("mervyx-common"), package_file("mervyx")}, &output),
        0)
        << output;
    ASSERT_EQ(installed(), "mervyx\nmervyx-common\n");
    std::string setup = "set -e; sed -i 's/^ADDRESS=.*/ADDRESS=127.0.5.30/' /etc/default/mervyx; ";
    for (const char* instance : {"cs1", "cs2"})
        setup += std::string("printf 'ADDRESS=127.0.5.3") + instance[2] + "\\n' > /etc/mervyx/" + instance + ".conf; ";
    setup += "systemctl enable --now mervyx mervyx@cs1 mervyx@cs2";
    sandbox_out(setup);

    // One player on each relay, and the port the game server sees it from.
    ASSERT_TRUE(enter_sandbox_network());
    std::vector<int> players, servers;
    std::vector<int> ports;
    auto relay_once = [&](size_t i) {
        EXPECT_GT(udp_send(players[i], "hello", relays[i].address, 27015), 0);
        std::string data;
        peer_address from;
        if (!udp_recv_skipping_query(servers[i], &data, &from, 5000))
            return -1;
        // The game server's in-game answer: the entry is a player's, and stored.
        EXPECT_EQ(udp_send(servers[i], "in game", relays[i].address, from.port), 7);
        peer_address relay;
        EXPECT_TRUE(udp_recv(players[i], &data, &relay, 5000));
        return static_cast<int>(from.port);
    };
    for (size_t i = 0; i < std::size(relays); i++) {
        servers.push_back(udp_open(relays[i].address, 27016));
        players.push_back(udp_open("127.0.5.39", 0));
        ASSERT_GE(servers.back(), 0);
        ASSERT_GE(players.back(), 0);
        ports.push_back(relay_once(i));
        ASSERT_GT(ports.back(), 0) << relays[i].unit << " relays nothing";
        ASSERT_EQ(edition_of(relays[i].unit), "mervyx");
    }

    struct step {
        const char* how;
        std::vector<std::string> command;
        const char* edition;  // the one installed afterwards
    };
    const step steps[] = {
        {"apt-get to the desktop edition",
         {"apt-get", "install", "-y", "-q", package_file("mervyx-desktop")},
         "mervyx-desktop"},
        {"apt-get back to the console edition", {"apt-get", "install", "-y", "-q", package_file("mervyx")}, "mervyx"},
        {"dpkg -i of the desktop edition", {"dpkg", "-i", package_file("mervyx-desktop")}, "mervyx-desktop"},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.how);
        ASSERT_EQ(sandbox_run(s.command, &output), 0) << output;
        EXPECT_EQ(installed(),
                  std::string(s.edition) == "mervyx" ? "mervyx\nmervyx-common\n" : "mervyx-common\nmervyx-desktop\n");
        for (size_t i = 0; i < std::size(relays); i++) {
            const std::string unit = relays[i].unit;
            EXPECT_EQ(unit_property(unit, "ActiveState"), "active") << unit << "\n" << output;
            EXPECT_EQ(unit_property(unit, "UnitFileState"), "enabled") << unit;
            EXPECT_EQ(edition_of(unit), s.edition) << unit << "\n" << output;
            EXPECT_EQ(relay_once(i), ports[i]) << unit << ": the player's internal port changed";
        }
    }

    // The last edition goes, and mervyx-common with it, whose prerm stops
    // every relay.
    ASSERT_EQ(sandbox_run({"apt-get", "remove", "-y", "-q", "mervyx-desktop"}, &output), 0) << output;
    EXPECT_EQ(installed(), "");
    for (const relay_unit& r : relays)
        EXPECT_EQ(unit_property(r.unit, "ActiveState"), "inactive") << r.unit << "\n" << output;

    for (int fd : players)
        fd_close(fd);
    for (int fd : servers)
        fd_close(fd);
}

// Every path below /etc, /run, /usr and /var whose name holds "mervyx", one a
// line in order.
std::set<std::string> mervyx_paths()
{
    std::string list;
    sandbox_sh("find /etc /run /usr /var -name '*mervyx*' 2>/dev/null", &list);
    std::set<std::string> paths;
    for (size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1)
        paths.insert(list.substr(at, end - at));
    return paths;
}

// The README's commands, as an operator of either edition types them, with
// the plain unit and an instance enabled and running: the remove takes the
// edition and stops both; the purge leaves nothing but the settings the
// operator wrote in /etc/mervyx.
TEST_F(packages_under_systemd, remove_then_purge_of_either_edition_leave_only_the_operators_settings)
{
    for (const char* edition : {"mervyx", "mervyx-desktop"}) {
        SCOPED_TRACE(edition);
        ASSERT_NO_FATAL_FAILURE(sandbox_clean());
        std::set<std::string> left = mervyx_paths();  // what the host's own tree has
        std::string output;
        ASSERT_EQ(sandbox_run({"apt-get", "install", "-y", "-q", package_file("mervyx-common"), package_file(edition)},
                              &output),
                  0)
            << output;
        sandbox_out("set -e; sed -i 's/^ADDRESS=.*/ADDRESS=127.0.5.33/' /etc/default/mervyx; "
                    "printf 'ADDRESS=127.0.5.34\n' > /etc/mervyx/cs1.conf; "
                    "systemctl enable --now mervyx mervyx@cs1");
        for (const char* unit : {"mervyx", "mervyx@cs1"})
            ASSERT_EQ(unit_property(unit, "ActiveState"), "active") << unit;

        ASSERT_EQ(sandbox_run({"apt", "remove", "-y", "-q", "mervyx-common"}, &output), 0) << output;
        EXPECT_EQ(installed(), "") << output;
        for (const char* unit : {"mervyx", "mervyx@cs1"})
            EXPECT_EQ(unit_property(unit, "ActiveState"), "inactive") << unit;
        EXPECT_EQ(sandbox_run({"test", "-f", "/etc/default/mervyx"}, &output), 0) << "a remove keeps the settings";

        ASSERT_EQ(sandbox_run({"apt", "purge", "-y", "-q", "mervyx-common"}, &output), 0) << output;
        std::string known;
        sandbox_sh("dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' 'mervyx*' 2>/dev/null | grep -v '^un '",
                   &known);
        EXPECT_EQ(known, "") << "packages of mervyx that dpkg still holds";
        left.insert("/etc/mervyx");
        EXPECT_EQ(mervyx_paths(), left);
        EXPECT_EQ(sandbox_out("ls -A /etc/mervyx"), "cs1.conf\n");
    }
}

}  // namespace
