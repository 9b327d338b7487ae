// The program against a game server whose port lies among the internal ports:
// the relay keeps off that port, so the game server can still take it, and
// the players' datagrams reach it from the next port up.
#include "tests/support/process.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

namespace {

TEST(own_ports_e2e, game_server_port_27100_stays_free_for_the_game_server_started_late)
{
    const std::string ip = "127.0.1.40";
    relay_process relay;
    start_relay(&relay, {"27100", "27015", ip}, make_test_dir("own_ports"));
    ASSERT_TRUE(wait_err_line(&relay, "Start: disabled", 5000)) << relay.err;

    // The game server is not up yet: the first player takes entry 0.
    int player = udp_open(ip, 0);
    ASSERT_GE(player, 0);
    ASSERT_EQ(udp_send(player, "early", ip, 27015), 5);
    ASSERT_TRUE(wait_err_line(&relay, "Active clients: 1", 5000)) << relay.err;

    int server = udp_open(ip, 27100);
    ASSERT_GE(server, 0) << "the relay holds the game server's port";
    std::string got;
    peer_address from;
    ASSERT_EQ(udp_send(player, "later", ip, 27015), 5);
    ASSERT_TRUE(udp_recv_skipping_query(server, &got, &from, 3000));
    EXPECT_EQ(got, "later");
    EXPECT_EQ(from.port, 27101);

    ASSERT_EQ(udp_send(server, "reply", ip, from.port), 5);
    ASSERT_TRUE(udp_recv(player, &got, &from, 3000));
    EXPECT_EQ(got, "reply");
    EXPECT_EQ(from.port, 27015);

    fd_close(server);
    fd_close(player);
    stop_relay(&relay);
}

}  // namespace
