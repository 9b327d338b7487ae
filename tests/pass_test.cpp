// Passes of the relay loop, in process, one call at a time on the test's own
// thread, with the clock held and a game-server stand-in on 127.0.6.2.
#include "common/resource.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "relay/external_socket.h"
#include "common/line_prefixes.h"
#include "relay/loop.h"

#include "relay/entries.h"
#include "tests/support/engine.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace {

const std::string here = "127.0.6.2";

int server = -1;  // the game-server stand-in on here:27016
bool armed;       // whether the game server's next answer puts a datagram on entry 0 at once

// Called in the middle of a pass when the game server's answer to the watch
// shows: the game server's datagram is on entry 0's new socket before the
// pass goes on.
void answer_at_once(int id)
{
    if (!armed || id != IDC_HLDS_RUNNING)
        return;
    armed = false;
    ASSERT_EQ(udp_send(server, "r", here, net_ntohs(entries[0].local_addr.port)), 1);
    ASSERT_EQ(net_wait_readable(entries[0].sock, 2000), 1);
}

std::string pair(int player, int internal)
{
    return here + ":" + std::to_string(player) + " via " + here + ":" + std::to_string(internal);
}

int port_of(int fd)
{
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl);
    return ntohs(sa.sin_port);
}

// A pass's external batch frees a player's entry (its send to the game server
// fails) and takes it again for a newcomer; the game server's answer to the
// watch, last in the batch, comes while the pass goes on. The new socket gets
// the number of the freed one, which the pass's wait found ready, and the game
// server's datagram is already on it; it is read in the next pass, not in this one.
TEST(relay_pass, an_entry_freed_and_taken_again_in_one_pass_is_read_only_from_the_next)
{
    use_recording_front_end();
    on_text_shown(answer_at_once);
    clock_hold(100);
    place_relay(here);
    server = udp_open(here, 27016);
    int p = udp_open(here, 0);
    int q = udp_open(here, 0);
    ASSERT_GE(server, 0);
    external_socket = init_external_socket();
    ASSERT_NE(external_socket, no_socket);

    ASSERT_EQ(udp_send(p, "p1", here, 27015), 2);
    ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
    ASSERT_EQ(relay_pass(), 0);
    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv_skipping_query(server, &got, &from, 2000));
    ASSERT_EQ(got, "p1");
    // The game server takes P into the game.
    ASSERT_EQ(udp_send(server, "in game", here, 27100), 7);
    ASSERT_EQ(net_wait_readable(entries[0].sock, 2000), 1);
    ASSERT_EQ(relay_pass(), 0);
    ASSERT_TRUE(udp_recv(p, &got, &from, 2000));
    ASSERT_EQ(entries[0].state, entry_state::player);

    // Entry 0's socket becomes one that is always ready and cannot send: an
    // unconnected TCP socket, watched as the entry's.
    net_close(entries[0].sock);
    entries[0].sock = net_tcp_socket();
    ASSERT_EQ(net_watch(entries[0].sock, entry_tag(0)), 0);
    net_socket number = entries[0].sock;

    // One batch: P's datagram goes through entry 0 and fails, which frees the
    // entry; then Q takes it, at the next port, as 27100 rests for P.
    armed = true;
    ASSERT_EQ(udp_send(p, "p2", here, 27015), 2);
    ASSERT_EQ(udp_send(q, "q1", here, 27015), 2);
    ASSERT_EQ(udp_send(server, "answer", here, 27015), 6);
    ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
    ASSERT_EQ(relay_pass(), 0);
    // The gone line's figures after the reason are left to the players' tests;
    // Q is a caller, without a line.
    std::vector<std::string> lines = texts_shown(player_line_id);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], player_taken_prefix + pair(port_of(p), 27100));
    EXPECT_EQ(lines[1].rfind("Player gone: " + pair(port_of(p), 27100) + ", send failed", 0), 0u) << lines[1];
    ASSERT_FALSE(armed);
    ASSERT_EQ(entries[0].client_addr.port, net_htons(static_cast<std::uint16_t>(port_of(q))));
    ASSERT_EQ(net_ntohs(entries[0].local_addr.port), 27101);
    ASSERT_EQ(entries[0].sock, number);
    EXPECT_EQ(net_wait_readable(entries[0].sock, 0), 1) << "the new socket was read in the pass that made it";
    ASSERT_TRUE(udp_recv_skipping_query(server, &got, &from, 2000));
    EXPECT_EQ(got, "q1");

    ASSERT_EQ(relay_pass(), 0);
    ASSERT_TRUE(udp_recv(q, &got, &from, 2000));
    EXPECT_EQ(got, "r");

    free_all_entries();
    net_close(external_socket);
    external_socket = no_socket;
    fd_close(server);
    fd_close(p);
    fd_close(q);
    clock_release();
}

}  // namespace
