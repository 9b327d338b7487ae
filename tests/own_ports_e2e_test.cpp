// The program against a game server whose port lies among the internal ports:
// the relay keeps off that port, so the game server can still take it, and
// the players' datagrams reach it from the next port up.
#include "tests/support/process.h"
#include "tests/support/relay_case.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

namespace {

using own_ports_e2e = relay_case;

TEST_F(own_ports_e2e, game_server_port_27100_stays_free_for_the_game_server_started_late)
{
    ASSERT_NO_FATAL_FAILURE(start_relay_at("127.0.1.40", {.stand_in = false, .server_port = "27100"}));

    // The game server is not up yet: the first player takes entry 0.
    int player = udp_open(ip, 0);
    ASSERT_GE(player, 0);
    ASSERT_EQ(udp_send(player, "early", ip, 27015), 5);
    ASSERT_TRUE(wait_err_line(&relay, "Active clients: 1", 5000)) << relay.err;

    server = udp_open(ip, 27100);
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

    fd_close(player);
}

}  // namespace
