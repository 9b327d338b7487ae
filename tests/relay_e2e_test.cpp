// The relay as a program: build/mervyx in console mode in front of a game-server
// stand-in, each case on a loopback address of its own.
#include "app/startup.h"
#include "master/announce.h"
#include "common/line_prefixes.h"
#include "relay/entries.h"
#include "relay/forward.h"
#include "tests/peers/tcp_peer.h"
#include "tests/support/process.h"
#include "tests/support/relay_case.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <utility>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace {

struct relay_e2e : relay_case {
    // The relay on 127.0.0.<n>, with a game-server stand-in unless told not to.
    void start(int n, bool with_server = true) { start_relay_at(loopback(n), {.stand_in = with_server}); }
    // Relays one datagram from a player and gives the port the server saw it from.
    int relay_one(int player, const std::string& data) { return relay_to_server(player, server, ip, data); }
    // The stand-in's in-game datagram to internal port reaches player, whose
    // entry is a player's from then on.
    void take_into_game(int player, int port)
    {
        ASSERT_EQ(udp_send(server, "in game", ip, static_cast<std::uint16_t>(port)), 7);
        std::string got;
        peer_address from;
        ASSERT_TRUE(udp_recv(player, &got, &from, 3000));
        ASSERT_EQ(got, "in game");
    }
};

TEST_F(relay_e2e, player_datagrams_reach_the_server_unchanged_and_replies_come_back)
{
    start(10);
    int player = udp_open(ip, 0);
    std::string all_bytes;
    for (int i = 0; i < 256; i++)
        all_bytes += static_cast<char>(i);
    std::string largest(16384, '\0');
    for (size_t i = 0; i < largest.size(); i++)
        largest[i] = static_cast<char>(i * 31 + 7);

    for (const std::string& data : {std::string("hello"), all_bytes, largest}) {
        EXPECT_EQ(relay_one(player, data), 27100);
        ASSERT_EQ(udp_send(server, data, ip, 27100), static_cast<int>(data.size()));
        std::string got;
        peer_address from;
        ASSERT_TRUE(udp_recv(player, &got, &from, 3000));
        EXPECT_EQ(got, data);
        EXPECT_EQ(from.ip, ip);
        EXPECT_EQ(from.port, 27015);
    }
    EXPECT_TRUE(wait_err_line(&relay, "Active clients: 1", 5000));
    fd_close(player);
}

TEST_F(relay_e2e, second_player_takes_the_next_port)
{
    start(11);
    int first = udp_open(ip, 0);
    int second = udp_open(ip, 0);
    EXPECT_EQ(relay_one(first, "one"), 27100);
    EXPECT_EQ(relay_one(second, "two"), 27101);
    EXPECT_EQ(relay_one(first, "one again"), 27100);
    fd_close(first);
    fd_close(second);
}

TEST_F(relay_e2e, ports_held_by_other_programs_are_skipped)
{
    std::string held_ip = "127.0.0.12";
    int held0 = udp_open(held_ip, 27100);
    int held1 = udp_open(held_ip, 27101);
    start(12);
    int first = udp_open(ip, 0);
    int second = udp_open(ip, 0);
    EXPECT_EQ(relay_one(first, "a"), 27102);
    EXPECT_EQ(relay_one(second, "b"), 27103);
    fd_close(first);
    fd_close(second);
    fd_close(held0);
    fd_close(held1);
}

TEST_F(relay_e2e, internal_socket_drops_datagrams_not_from_the_server)
{
    start(13);
    int player = udp_open(ip, 0);
    EXPECT_EQ(relay_one(player, "join"), 27100);
    int stranger = udp_open(ip, 0);
    udp_send(stranger, "spoof", ip, 27100);
    EXPECT_TRUE(wait_out_text(&relay, not_from_server_text, 3000));
    // The game server's next datagram on that port is the first to reach the player.
    udp_send(server, "real", ip, 27100);
    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv(player, &got, &from, 3000));
    EXPECT_EQ(got, "real");
    fd_close(player);
    fd_close(stranger);
}

TEST_F(relay_e2e, sixty_fifth_sender_finds_no_entry_left)
{
    start(14);
    int players[65];
    for (int i = 0; i < 64; i++) {
        players[i] = udp_open(ip, 0);
        EXPECT_EQ(relay_one(players[i], "p" + std::to_string(i)), 27100 + i);
    }
    players[64] = udp_open(ip, 0);
    udp_send(players[64], "one too many", ip, 27015);
    EXPECT_TRUE(wait_out_text(&relay, no_entries_left_text, 3000));
    EXPECT_EQ(relay.out.find("left\n"), std::string::npos);  // written without a line break
    // A known player's next datagram is the first the game server gets after it.
    udp_send(players[0], "later", ip, 27015);
    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv_skipping_query(server, &got, &from, 3000));
    EXPECT_EQ(got, "later");
    EXPECT_EQ(from.port, 27100);
    // With every entry taken the last one is still waited on and relayed.
    udp_send(server, "to the last", ip, 27163);
    ASSERT_TRUE(udp_recv(players[63], &got, &from, 3000));
    EXPECT_EQ(got, "to the last");
    for (int fd : players)
        fd_close(fd);
}

TEST_F(relay_e2e, held_external_port_shows_the_bind_error_and_start_retries)
{
    int holder = udp_open(loopback(15), 27015);
    ASSERT_GE(holder, 0);
    start_relay_at(loopback(15), {.stand_in = false, .until = nullptr});
    ASSERT_TRUE(wait_err_line(&relay, "Error: init_external_socket: bind: 98", 5000)) << relay.err;
    pump(&relay, 500);
    EXPECT_EQ(relay.err.find("Start: disabled"), std::string::npos);
    EXPECT_EQ(relay.err.find("HLDS running?"), std::string::npos);  // no query was sent
    fd_close(holder);
    // Both buttons stayed enabled, so Start is taken. Until the failed run's
    // thread is past its set-up a press is still that run's and changes
    // nothing, and nothing is written when the thread gets there: press again
    // until a run binds.
    bool started = false;
    for (int press = 0; press < 10 && !started; press++) {
        send_command(&relay, "start");
        started = wait_err_line(&relay, "Start: disabled", 500);
    }
    EXPECT_TRUE(started) << relay.err;
}

TEST_F(relay_e2e, stop_start_and_exit_act_as_the_buttons)
{
    start(16);
    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv(server, &got, &from, 3000));
    EXPECT_EQ(got, game_server_query());
    EXPECT_EQ(from.port, 27015);

    send_command(&relay, "stop");
    EXPECT_TRUE(wait_err_line(&relay, "Start: enabled", 4500)) << relay.err;
    EXPECT_TRUE(wait_err_line(&relay, "Stop: disabled", 500));
    EXPECT_TRUE(wait_err_line(&relay, "HLDS running? N/A", 500));
    send_command(&relay, "stop");  // a disabled button gives no command
    pump(&relay, 300);

    // The new run's addresses repeat the first run's: their lines are left out.
    send_command(&relay, "start");
    EXPECT_TRUE(wait_err_line(&relay, "Start: disabled", 3000));
    ASSERT_TRUE(udp_recv(server, &got, &from, 3000));  // the new run queries at once
    EXPECT_EQ(got, game_server_query());
    EXPECT_TRUE(wait_err_line(&relay, "HLDS running? No", 3000));

    send_command(&relay, "start");  // disabled while the run holds the port: no second run
    pump(&relay, 500);
    EXPECT_EQ(relay.err.find("Error:"), std::string::npos) << relay.err;

    send_command(&relay, "exit");
    EXPECT_EQ(wait_exit(&relay, 3000), 0);
}

// The game server may still hold each player's session on its internal port
// after a Stop: a Start gives each player its own port back, whichever comes
// first, and a newcomer neither of them. "Player back: " once the game server
// takes each into the game again.
TEST_F(relay_e2e, players_back_after_stop_and_start_get_their_own_ports_in_either_order)
{
    start(23);
    int first = udp_open(ip, 0);
    int second = udp_open(ip, 0);
    int newcomer = udp_open(ip, 0);
    ASSERT_EQ(relay_one(first, "a"), 27100);
    ASSERT_EQ(relay_one(second, "b"), 27101);
    take_into_game(first, 27100);
    take_into_game(second, 27101);

    send_command(&relay, "stop");
    ASSERT_TRUE(wait_err_line(&relay, "Start: enabled", 4500)) << relay.err;
    size_t at = relay.err.size();
    send_command(&relay, "start");
    ASSERT_TRUE(wait_err_line(&relay, "Start: disabled", 3000)) << relay.err;

    EXPECT_EQ(relay_one(newcomer, "c"), 27102);
    EXPECT_EQ(relay_one(second, "b again"), 27101);
    EXPECT_EQ(relay_one(first, "a again"), 27100);
    // The game server's datagrams for each session reach its own player.
    for (auto [player, port] : {std::pair{first, 27100}, std::pair{second, 27101}, std::pair{newcomer, 27102}}) {
        ASSERT_EQ(udp_send(server, "to " + std::to_string(port), ip, static_cast<std::uint16_t>(port)), 8);
        std::string got;
        peer_address from;
        ASSERT_TRUE(udp_recv(player, &got, &from, 3000));
        EXPECT_EQ(got, "to " + std::to_string(port));
    }
    // A player back on its own port is no new take.
    auto pair_of = [&](int player, int port) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(player, reinterpret_cast<sockaddr*>(&a), &len);
        return ip + ":" + std::to_string(ntohs(a.sin_port)) + " via " + ip + ":" + std::to_string(port) + "\n";
    };
    pump(&relay, 200);
    std::string lines = relay.err.substr(at);
    EXPECT_NE(lines.find(player_taken_prefix + pair_of(newcomer, 27102)), std::string::npos) << lines;
    EXPECT_NE(lines.find(player_back_prefix + pair_of(second, 27101)), std::string::npos) << lines;
    EXPECT_NE(lines.find(player_back_prefix + pair_of(first, 27100)), std::string::npos) << lines;
    EXPECT_EQ(lines.find(player_taken_prefix + pair_of(first, 27100)), std::string::npos) << lines;
    fd_close(first);
    fd_close(second);
    fd_close(newcomer);
}

TEST_F(relay_e2e, sigterm_and_sigint_exit_with_zero)
{
    for (int sig : {SIGTERM, SIGINT}) {
        start(17, false);
        ASSERT_TRUE(signal_relay(&relay, sig));
        EXPECT_EQ(wait_exit(&relay, 3000), 0) << "signal " << sig;
        end_relay();
    }
}

TEST_F(relay_e2e, end_of_input_changes_nothing)
{
    start(18);
    close(relay.in_fd);
    relay.in_fd = -1;
    int player = udp_open(ip, 0);
    EXPECT_EQ(relay_one(player, "still here"), 27100);
    fd_close(player);
}

TEST_F(relay_e2e, server_datagram_on_the_external_port_is_never_relayed)
{
    start(19);
    // The datagram is an answer: its announcement goes to a master server
    // stand-in of this case, with no info page to fetch.
    tcp_peer master(ip.c_str(), 0, {}, 7);
    std::ofstream(dir + "/master.ini", std::ios::binary)
        << "serial=7\r\nmaster=" << ip << "\r\nmasterport=" << master.port() << "\r\nweb1=" << ip << "\r\nweb2=" << ip
        << "\r\n";
    int player = udp_open(ip, 0);
    EXPECT_EQ(relay_one(player, "join"), 27100);
    udp_send(server, "not for players", ip, 27015);
    EXPECT_TRUE(wait_out_text(&relay, submitting_text, 3000));
    // The game server's next datagram to the player's port is the first it gets.
    udp_send(server, "for the player", ip, 27100);
    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv(player, &got, &from, 3000));
    EXPECT_EQ(got, "for the player");
    master.stop();
    EXPECT_EQ(master.connections().size(), 1u);
    fd_close(player);
}

TEST(relay_e2e_start_up, bad_address_exits_255_with_its_message)
{
    relay_process relay;
    start_relay(&relay, {"27016", "27015", "10.0.0.x"}, make_test_dir("bad_address"));
    EXPECT_EQ(wait_exit(&relay, 3000), 255);
    pump(&relay, 100);
    EXPECT_EQ(relay.err, std::string(bad_address_caption) + ": " + bad_address_text + "\n");
    stop_relay(&relay);
}

}  // namespace
