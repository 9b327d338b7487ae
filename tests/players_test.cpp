// The player lines, in process with the clock held: which remote player is
// behind which internal port, when an entry becomes a player's and when it is freed.
#include "common/entry_count.h"
#include "common/resource.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "relay/addresses.h"
#include "common/line_prefixes.h"
#include "relay/entries.h"
#include "relay/external_socket.h"
#include "relay/forward.h"
#include "relay/players.h"
#include "relay/loop.h"
#include "tests/support/engine.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace {

class players_test : public engine_test {
  protected:
    players_test() : engine_test("127.0.0.165", 1000) {}
    void SetUp() override
    {
        engine_test::SetUp();
        open_external_and_server();
    }
    void TearDown() override
    {
        for (int p : players)
            fd_close(p);
        engine_test::TearDown();
    }
    // A new player sends one datagram through the relay: its socket's port.
    int arrive()
    {
        int p = udp_open(here, 0);
        players.push_back(p);
        EXPECT_EQ(udp_send(p, "hello", here, 27015), 5);
        EXPECT_EQ(net_wait_readable(external_socket, 2000), 1);
        handle_external_to_internal();
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(p, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    // A new player sends one datagram and the game server takes it into a game
    // (the entry becomes a player's, as at an in-game reply): its socket's port.
    int join()
    {
        int port = arrive();
        for (int i = 0; i < entry_count; i++)
            if (entries[i].state == entry_state::caller && net_ntohs(entries[i].client_addr.port) == port)
                confirm_player(i);
        return port;
    }
    void send_again(int p)
    {
        EXPECT_EQ(udp_send(p, "again", here, 27015), 5);
        EXPECT_EQ(net_wait_readable(external_socket, 2000), 1);
        handle_external_to_internal();
    }
    // The player lines recorded so far, and the count's changes among them.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const shown& s : recorded())
            if (s.id == player_line_id)
                out.push_back(s.text);
            else if (s.id == IDC_ACTIVE_CLIENTS)
                out.push_back("count " + s.text);
        return out;
    }
    std::string pair(int player_port, int internal_port)
    {
        return here + ":" + std::to_string(player_port) + " via " + here + ":" + std::to_string(internal_port);
    }
    std::vector<int> players;
};

TEST_F(players_test, arrivals_and_the_sweep_write_a_line_each_in_order)
{
    int a = join(), b = join(), c = join();
    // b's game server answers at 1030, so only a and c go silent.
    clock_hold(1030);
    ASSERT_EQ(udp_send(server, "reply", here, 27101), 5);
    ASSERT_EQ(net_wait_readable(entries[1].sock, 2000), 1);
    handle_internal_to_external(1);
    clock_hold(1060);
    expire_entries();  // exactly 60 seconds: nobody goes
    clock_hold(1061);
    expire_entries();
    clock_hold(1200);
    expire_entries();

    std::vector<std::string> want = {
        player_taken_prefix + pair(a, 27100),
        player_taken_prefix + pair(b, 27101),
        player_taken_prefix + pair(c, 27102),
        "count 3",
        "Player gone: " + pair(a, 27100) + ", silent 61 s, after 61 s, 1 in, 0 out",
        "Player gone: " + pair(c, 27102) + ", silent 61 s, after 61 s, 1 in, 0 out",
        "Player gone: " + pair(b, 27101) + ", silent 170 s, after 200 s, 1 in, 1 out",
        "count 1",
    };
    EXPECT_EQ(lines(), want);
}

TEST_F(players_test, a_full_table_has_sixty_four_lines_and_the_sixty_fifth_player_none)
{
    std::vector<std::string> want;
    for (int i = 0; i < entry_count; i++)
        want.push_back(player_taken_prefix + pair(join(), 27100 + i));
    ::testing::internal::CaptureStdout();
    arrive();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), no_entries_left_text);
    EXPECT_EQ(lines(), want);
}

TEST_F(players_test, failed_receive_and_failed_send_say_so)
{
    int a = join();
    // A socket that cannot receive: an unconnected TCP socket in the entry's place.
    net_close(entries[0].sock);
    entries[0].sock = socket(AF_INET, SOCK_STREAM, 0);
    handle_internal_to_external(0);
    EXPECT_EQ(entries[0].state, entry_state::free);

    // No datagram can go to port 0: the player's entry goes with its next
    // send. A second later, as such lines come at most once a second; a's
    // port rests for a.
    clock_hold(1001);
    int b = join();
    server_addr.port = 0;
    send_again(players.back());
    EXPECT_EQ(entries[0].state, entry_state::free);

    std::vector<std::string> want = {
        player_taken_prefix + pair(a, 27100),
        "Player gone: " + pair(a, 27100) + ", receive failed, after 0 s, 1 in, 0 out",
        player_taken_prefix + pair(b, 27101),
        "Player gone: " + pair(b, 27101) + ", send failed, after 0 s, 1 in, 0 out",
    };
    EXPECT_EQ(lines(), want);
}

}  // namespace
