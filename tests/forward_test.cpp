// The forwarding and the loop over an in-memory socket layer (support/fake_net):
// receives as Winsock makes them, failed sends where a test wants one, the
// port search against the relay's own ports, and the lines an outsider causes.
#include "platform/clock.h"
#include "platform/diag.h"
#include "platform/net.h"
#include "platform/resource.h"
#include "platform/window.h"
#include "relay/entries.h"
#include "relay/forward.h"
#include "relay/limited_lines.h"
#include "relay/players.h"
#include "relay/loop.h"
#include "relay/run.h"
#include "tests/support/engine.h"
#include "tests/support/fake_net.h"
#include "tests/support/recording_front_end.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string here = "127.0.1.10";  // never reached: every socket here is the fake's
constexpr int wait_bound = 2000;        // waits after which a loop test gives up

ipv4_address player_address(int i) { return test_address("127.0.1.11", static_cast<std::uint16_t>(30000 + i)); }

std::string text_of(const ipv4_address& a)
{
    char ip[16];
    net_inet_ntoa(a.addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(net_ntohs(a.port));
}

// What the fake saw leave towards addr, in order, the game-server query left out.
std::vector<std::string> sent_to(const ipv4_address& addr)
{
    std::vector<std::string> out;
    for (const fake_net::sent& s : fake_net::outside())
        if (same_address(&s.to, &addr) == 0 && s.data != std::string("\xFF\xFF\xFF\xFF"
                                                                     "details\0",
                                                                     12))
            out.push_back(s.data);
    return out;
}

// The game server's datagrams, each with the port of the internal socket it came from.
std::vector<std::pair<int, std::string>> at_server()
{
    std::vector<std::pair<int, std::string>> out;
    for (const fake_net::sent& s : fake_net::outside())
        if (same_address(&s.to, &server_addr) == 0 && s.data.size() != 12)
            out.push_back({net_ntohs(s.from.port), s.data});
    return out;
}

class forward : public ::testing::Test {
  protected:
    void SetUp() override { set_up(false); }
    void set_up(bool gives_many)
    {
        fake_net::reset(gives_many);
        use_recording_front_end();
        clock_hold(5000);
        place_relay(here);
        stop_requested.store(0);
    }
    void TearDown() override
    {
        free_all_entries();
        if (external_socket != no_socket)
            net_close(external_socket);
        external_socket = no_socket;
        clock_release();
    }
    // For handler tests without the loop.
    void open_external()
    {
        external_socket = init_external_socket();
        ASSERT_NE(external_socket, no_socket);
    }
    // One pass's handling of the external socket, after a wait.
    void external_pass()
    {
        fake_net::wait_now();
        handle_external_to_internal();
    }
};

// ---------------------------------------------------------------------------
// Receives as Winsock makes them: the loop with many players, each socket
// received from once a pass and only when the wait reported it readable.

struct crowd_case {
    int players;
    int replies_each;  // the game server's datagrams to each player, all in one wait
};

class crowd : public forward, public ::testing::WithParamInterface<crowd_case> {};

TEST_P(crowd, every_reply_reaches_its_player_without_a_receive_that_would_wait)
{
    const crowd_case c = GetParam();
    // Wait 0: every player's first datagram. Then, once the game server has
    // all of them, every entry's replies in one wait; then the end.
    bool replied = false;
    fake_net::on_wait([&](int wait) {
        if (wait == 0) {
            for (int i = 0; i < c.players; i++)
                ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "hello " + std::to_string(i)));
        }
        if (!replied && static_cast<int>(at_server().size()) == c.players) {
            replied = true;
            for (int i = 0; i < c.players; i++)
                for (int r = 0; r < c.replies_each; r++)
                    ASSERT_TRUE(fake_net::arrive(server_addr, entries[i].local_addr,
                                                 "reply " + std::to_string(r) + " to " + std::to_string(i)));
        }
        bool all_there = replied;
        for (int i = 0; all_there && i < c.players; i++)
            all_there = static_cast<int>(sent_to(player_address(i)).size()) == c.replies_each;
        if (all_there || wait >= wait_bound)
            stop_requested.store(1);
    });
    EXPECT_EQ(main_loop(nullptr), 0);

    EXPECT_EQ(fake_net::broken_receives(), 0);
    std::vector<std::pair<int, std::string>> server_got = at_server();
    ASSERT_EQ(static_cast<int>(server_got.size()), c.players);
    for (int i = 0; i < c.players; i++)
        EXPECT_EQ(server_got[i], std::make_pair(27100 + i, "hello " + std::to_string(i)));
    for (int i = 0; i < c.players; i++) {
        std::vector<std::string> want;
        for (int r = 0; r < c.replies_each; r++)
            want.push_back("reply " + std::to_string(r) + " to " + std::to_string(i));
        EXPECT_EQ(sent_to(player_address(i)), want) << "player " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(forward, crowd, ::testing::Values(crowd_case{63, 1}, crowd_case{64, 1}, crowd_case{64, 5}),
                         [](const auto& info) {
                             return std::to_string(info.param.players) + "_players_" +
                                    std::to_string(info.param.replies_each) + "_each";
                         });

// ---------------------------------------------------------------------------
// A failed send to the game server in the middle of a batch (receives that
// give many datagrams, as recvmmsg does).

struct failed_send_case {
    const char* name;
    int fails_after;                 // sends to the game server that go before the one that fails
    std::vector<std::string> given;  // the second batch of player 0, in order
    std::vector<std::string> kept;   // what reaches the game server of that batch, in order
    std::vector<int> kept_ports;     // from which internal port each came
    std::string gone;                // the end of the gone line
};

class failed_send : public forward, public ::testing::WithParamInterface<failed_send_case> {
  protected:
    void SetUp() override { set_up(true); }
};

// Player 0 has entry 0 with a reply of the game server waiting on its socket,
// and sends a batch; one send of the batch fails. The player's datagrams after
// the failed one take an entry again, in order, as if they had just come: the
// lowest free one, entry 0, back on its own resting port, whose new socket has
// the old one's number and was never waited on; player 1, new in the same
// batch, takes entry 1 behind it.
TEST_P(failed_send, later_datagrams_of_the_player_take_an_entry_again)
{
    const failed_send_case c = GetParam();
    fake_net::on_wait([&](int wait) {
        if (wait == 0) {
            ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "first"));
        }
        if (wait == 1) {
            ASSERT_TRUE(fake_net::arrive(server_addr, entries[0].local_addr, "reply"));
            for (const std::string& d : c.given)
                ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, d));
            ASSERT_TRUE(fake_net::arrive(player_address(1), external_addr, "newcomer"));
            fake_net::fail_send_to_server_after(c.fails_after);
        }
        if (wait == 2)
            stop_requested.store(1);
    });
    EXPECT_EQ(main_loop(nullptr), 0);

    EXPECT_EQ(fake_net::broken_receives(), 0);
    std::vector<std::pair<int, std::string>> want = {{27100, "first"}};
    for (size_t i = 0; i < c.kept.size(); i++)
        want.push_back({c.kept_ports[i], c.kept[i]});
    want.push_back({27101, "newcomer"});
    EXPECT_EQ(at_server(), want);
    std::string p0 = text_of(player_address(0)) + " via " + here + ":27100";
    std::string p1 = text_of(player_address(1)) + " via " + here + ":27101";
    EXPECT_EQ(texts_shown(player_line_id), (std::vector<std::string>{"Player: " + p0, "Player gone: " + p0 + c.gone,
                                                                     "Player back: " + p0, "Player: " + p1}));
    EXPECT_TRUE(sent_to(player_address(0)).empty()) << "the reply waited on the freed entry's socket";
}

INSTANTIATE_TEST_SUITE_P(forward, failed_send,
                         ::testing::Values(failed_send_case{"first_of_three",
                                                            0,
                                                            {"a", "b", "c"},
                                                            {"b", "c"},
                                                            {27100, 27100},
                                                            ", send failed, after 0 s, 1 in, 0 out"},
                                           failed_send_case{"middle_of_three",
                                                            1,
                                                            {"a", "b", "c"},
                                                            {"a", "c"},
                                                            {27100, 27100},
                                                            ", send failed, after 0 s, 2 in, 0 out"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed send of the last datagram leaves nothing to route again: the entry
// stays free until the player's next datagram.
TEST_F(forward, failed_send_of_a_lone_datagram_frees_the_entry_and_the_next_takes_one)
{
    open_external();
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "lost"));
    fake_net::fail_send_to_server_after(0);
    external_pass();
    EXPECT_EQ(entries[0].active, 0);
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "again"));
    external_pass();
    EXPECT_EQ(entries[0].active, 1);
    EXPECT_EQ(at_server(), (std::vector<std::pair<int, std::string>>{{27100, "again"}}));
}

// ---------------------------------------------------------------------------
// Resting ports: a freed entry's port goes only to its player for 60 seconds,
// as the game server may still hold that player's session there.

std::string pair_of(int player, int port)
{
    return text_of(player_address(player)) + " via " + here + ":" + std::to_string(port);
}

// The game server's datagram to each internal port reaches the player named for it.
void expect_replies_reach(const std::vector<std::pair<int, int>>& player_ports)
{
    for (const auto& [player, port] : player_ports)
        ASSERT_TRUE(fake_net::arrive(server_addr, test_address(here, static_cast<std::uint16_t>(port)),
                                     "to " + std::to_string(port)));
    fake_net::wait_now();
    for (int i = 0; i < entry_count; i++)
        if (entries[i].active > 0)
            handle_internal_to_external(i);
    send_replies();
    for (const auto& [player, port] : player_ports)
        EXPECT_EQ(sent_to(player_address(player)), std::vector<std::string>{"to " + std::to_string(port)})
            << "player " << player;
}

// A batch of A, B, C and B again, where B's first send fails: C, new, gets a
// port of its own, and B's later datagram takes B's port back, so the game
// server's datagrams for B's session never reach C.
TEST_F(forward, a_port_freed_by_a_failed_send_rests_for_its_player)
{
    set_up(true);
    open_external();
    for (auto [player, data] : {std::pair{0, "a"}, std::pair{1, "b"}, std::pair{2, "c"}, std::pair{1, "b again"}})
        ASSERT_TRUE(fake_net::arrive(player_address(player), external_addr, data));
    fake_net::fail_send_to_server_after(1);
    external_pass();

    EXPECT_EQ(at_server(), (std::vector<std::pair<int, std::string>>{{27100, "a"}, {27102, "c"}, {27101, "b again"}}));
    EXPECT_EQ(texts_shown(player_line_id),
              (std::vector<std::string>{"Player: " + pair_of(0, 27100), "Player: " + pair_of(1, 27101),
                                        "Player gone: " + pair_of(1, 27101) + ", send failed, after 0 s, 0 in, 0 out",
                                        "Player: " + pair_of(2, 27102), "Player back: " + pair_of(1, 27101)}));
    expect_replies_reach({{0, 27100}, {1, 27101}, {2, 27102}});
}

enum class freed_by { silence, failed_receive, failed_send, end_of_run };

struct rest_case {
    const char* name;
    freed_by how;
    const char* gone;  // the end of player 0's gone line; null: none (the run ended)
};

void PrintTo(const rest_case& c, std::ostream* os) { *os << c.name; }

class rest : public forward, public ::testing::WithParamInterface<rest_case> {};

// Player 0 takes 27100 at 5000 and player 1 27101 at 5030; then player 0's
// entry is freed. 59 seconds later a newcomer does not get 27100, and player 0
// gets it back.
TEST_P(rest, a_freed_port_goes_only_to_its_player)
{
    const rest_case c = GetParam();
    set_up(true);
    open_external();
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "join"));
    external_pass();
    clock_hold(5030);
    ASSERT_TRUE(fake_net::arrive(player_address(1), external_addr, "join"));
    external_pass();
    switch (c.how) {
    case freed_by::silence:
        clock_hold(5061);
        expire_entries();
        break;
    case freed_by::failed_receive:
        ASSERT_TRUE(fake_net::fail_next_receive(entries[0].local_addr, ENOBUFS));
        fake_net::wait_now();
        handle_internal_to_external(0);
        break;
    case freed_by::failed_send:
        fake_net::fail_send_to_server_after(0);
        ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "lost"));
        external_pass();
        break;
    case freed_by::end_of_run:
        forget_players();
        free_all_entries();
        break;
    }
    ASSERT_EQ(entries[0].active, 0);
    std::vector<std::string> want = {"Player: " + pair_of(0, 27100), "Player: " + pair_of(1, 27101)};
    if (c.gone != nullptr)
        want.push_back("Player gone: " + pair_of(0, 27100) + c.gone);

    clock_hold(seconds_after(clock_seconds(), 59));
    for (int i : {2, 0, 1})
        ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "later"));
    external_pass();
    want.push_back("Player: " + pair_of(2, 27102));
    want.push_back("Player back: " + pair_of(0, 27100));
    if (c.how == freed_by::end_of_run)
        want.push_back("Player back: " + pair_of(1, 27101));  // the run's end freed player 1's entry too
    EXPECT_EQ(texts_shown(player_line_id), want);
    expect_replies_reach({{0, 27100}, {1, 27101}, {2, 27102}});
}

INSTANTIATE_TEST_SUITE_P(
    forward, rest,
    ::testing::Values(rest_case{"silence", freed_by::silence, ", silent 61 s, after 61 s, 1 in, 0 out"},
                      rest_case{"failed_receive", freed_by::failed_receive,
                                ", receive failed, after 30 s, 1 in, 0 out"},
                      rest_case{"failed_send", freed_by::failed_send, ", send failed, after 30 s, 1 in, 0 out"},
                      rest_case{"end_of_run", freed_by::end_of_run, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The table holds 64 rests, the 65th makes the oldest forgotten, and a rest
// lasts less than 60 seconds.
TEST_F(forward, sixty_four_ports_rest_at_most_and_each_for_less_than_sixty_seconds)
{
    set_up(true);
    open_external();
    // Player i takes a port and loses it at once, in second 5000 (0 to 31) or
    // 5001 (32 to 64): each passes the ports resting before it. Player 64's is
    // the 65th rest.
    fake_net::fail_send_to_server_after(0, -1);
    for (int i = 0; i <= 64; i++) {
        clock_hold(i < 32 ? 5000 : 5001);
        ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "lost"));
        external_pass();
    }
    fake_net::fail_send_to_server_after(-1, 0);
    EXPECT_EQ(texts_shown(player_line_id).back(), "Player: " + pair_of(64, 27164));

    // Player 0's rest, among the oldest, was forgotten; the others of second
    // 5000 rest until 5060, those of 5001 until 5061. (Player 32's gone line
    // was the first of its second, so its back line is written.)
    clock_hold(5059);
    for (int i : {65, 66})
        ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "new"));
    external_pass();
    clock_hold(5060);
    for (int i : {67, 32, 5})
        ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "again"));
    external_pass();
    std::vector<std::string> lines = texts_shown(player_line_id);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
              (std::vector<std::string>{"Player: " + pair_of(65, 27100), "Player: " + pair_of(66, 27165),
                                        "Player: " + pair_of(67, 27102), "Player back: " + pair_of(32, 27132),
                                        "Player: " + pair_of(5, 27104)}));
}

// Back while another program holds its old port, the player gets the next
// free port, as a new take.
TEST_F(forward, a_player_whose_resting_port_is_held_gets_the_next_free_one)
{
    open_external();
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "join"));
    external_pass();
    clock_hold(5061);
    expire_entries();
    fake_net::hold(test_address(here, 27100));
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "back"));
    external_pass();
    std::vector<std::string> lines = texts_shown(player_line_id);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Player: " + pair_of(0, 27101));
}

// ---------------------------------------------------------------------------
// Failures that recur with every datagram: their lines at most once a second.

// 100 datagrams from a player whose every send fails, 64 of them in second
// 6000 and 36 in 6001: each takes an entry (the first new, the rest back on
// the player's port) and loses it. Per second one gone line is written, and
// the back line after it; every other line is counted, and the front-end is
// told of every take and every free all the same.
TEST_F(forward, a_send_that_keeps_failing_writes_few_lines_and_counts_the_rest)
{
    set_up(true);
    clock_hold(6000);
    open_external();
    std::uint64_t left_out_before = diag_left_out(player_failed_lines);
    for (int k = 0; k < 100; k++)
        ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "d" + std::to_string(k)));
    fake_net::fail_send_to_server_after(0, -1);
    external_pass();
    clock_hold(6001);
    external_pass();

    const std::string gone = "Player gone: " + pair_of(0, 27100) + ", send failed, after 0 s, 0 in, 0 out";
    const std::string back = "Player back: " + pair_of(0, 27100);
    EXPECT_EQ(texts_shown(player_line_id),
              (std::vector<std::string>{"Player: " + pair_of(0, 27100), gone, back, gone, back}));
    std::uint64_t left_out = diag_left_out(player_failed_lines) - left_out_before;
    EXPECT_EQ(left_out, 195u);
    EXPECT_EQ(texts_shown(player_line_id).size() + left_out, 100u + 100u) << "a take and a free for each datagram";
    EXPECT_EQ(times_shown(player_listed_id), 97) << "takes told without their lines";
    EXPECT_EQ(times_shown(player_forgotten_id), 98) << "frees told without their lines";
    EXPECT_EQ(entries[0].active, 0);
    EXPECT_TRUE(at_server().empty());
}

struct take_error_case {
    const char* name;
    bool box_is_a_line;
    int boxes_per_run;  // of the 20 failed takes in two seconds
};

void PrintTo(const take_error_case& c, std::ostream* os) { *os << c.name; }

class take_error : public forward, public ::testing::WithParamInterface<take_error_case> {};

// Strangers arrive when no socket can be made, ten in each of two seconds, in
// each of two runs. A window's box opens once a run; one that is a line (the
// console's) is written at most once a second. The rest are counted. Neither
// waits: the relay goes on while a take's box is open.
TEST_P(take_error, a_take_whose_socket_cannot_be_made_shows_its_error_sparingly)
{
    const take_error_case c = GetParam();
    set_up(true);
    record_boxes_as_lines(c.box_is_a_line);
    std::uint64_t left_out_before = diag_left_out(take_failed_lines);
    int stranger = 0;
    for (int run = 0; run < 2; run++) {
        fake_net::on_wait([&](int wait) {
            if (wait % 3 == 2) {
                stop_requested.store(1);
                return;
            }
            clock_hold(7000 + wait);
            fake_net::refuse_sockets(-1);
            for (int k = 0; k < 10; k++)
                ASSERT_TRUE(fake_net::arrive(player_address(stranger++), external_addr, "hello"));
        });
        fake_net::refuse_sockets(0);
        stop_requested.store(0);
        EXPECT_EQ(main_loop(nullptr), 0);
    }
    EXPECT_EQ(times_shown(posted_box_id), 2 * c.boxes_per_run);
    EXPECT_EQ(times_shown(0), 0) << "a take's box that waits";
    EXPECT_EQ(last_shown(posted_box_id), "init_external_socket: socket:: 24\r\n");
    EXPECT_EQ(static_cast<std::uint64_t>(times_shown(posted_box_id)) + diag_left_out(take_failed_lines) -
                  left_out_before,
              40u);
    EXPECT_EQ(find_free_entry(), 0);
}

INSTANTIATE_TEST_SUITE_P(forward, take_error,
                         ::testing::Values(take_error_case{"window", false, 1}, take_error_case{"console", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A receive that fails because an earlier send was refused (Windows, while
// the game server restarts) keeps the entry; any other failed receive frees it.

struct refused_case {
    const char* name;
    bool gives_many;  // false: Winsock
    int error;        // the receive's error number
    bool kept;
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

class refused_receive : public forward, public ::testing::WithParamInterface<refused_case> {};

// Wait 1: the game server's reply waits on the entry's socket behind the
// failure. The pass of the failure relays nothing for the entry; the next wait
// reports the socket again, and the reply reaches the player.
TEST_P(refused_receive, keeps_the_entry_only_for_a_refused_send)
{
    const refused_case c = GetParam();
    set_up(c.gives_many);
    std::vector<std::size_t> sent_after_wait;
    fake_net::on_wait([&](int wait) {
        sent_after_wait.push_back(sent_to(player_address(0)).size());
        if (wait == 0) {
            ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "join"));
        }
        if (wait == 1) {
            ASSERT_TRUE(fake_net::arrive(server_addr, entries[0].local_addr, "reply"));
            ASSERT_TRUE(fake_net::fail_next_receive(entries[0].local_addr, c.error));
        }
        if (wait == 3)
            stop_requested.store(1);
    });
    EXPECT_EQ(main_loop(nullptr), 0);

    EXPECT_EQ(fake_net::broken_receives(), 0);
    std::string pair = pair_of(0, 27100);
    if (c.kept) {
        EXPECT_EQ(sent_to(player_address(0)), std::vector<std::string>{"reply"});
        EXPECT_EQ(sent_after_wait[2], 0u) << "relayed in the pass of the failure";
        EXPECT_EQ(texts_shown(player_line_id), std::vector<std::string>{"Player: " + pair});
    } else {
        EXPECT_TRUE(sent_to(player_address(0)).empty());
        EXPECT_EQ(texts_shown(player_line_id),
                  (std::vector<std::string>{"Player: " + pair,
                                            "Player gone: " + pair + ", receive failed, after 0 s, 1 in, 0 out"}));
    }
}

INSTANTIATE_TEST_SUITE_P(forward, refused_receive,
                         ::testing::Values(refused_case{"winsock_connection_reset", false, 10054, true},
                                           refused_case{"winsock_network_down", false, 10050, false},
                                           refused_case{"posix_connection_refused", true, ECONNREFUSED, true},
                                           refused_case{"posix_no_buffers", true, ENOBUFS, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The relay's own ports

struct own_ports_case {
    std::uint16_t server_port;
    std::uint16_t external_port;
    std::vector<int> held;         // ports other programs hold
    std::vector<int> entry_ports;  // where the first players' entries bind
};

class own_ports : public forward, public ::testing::WithParamInterface<own_ports_case> {};

TEST_P(own_ports, the_port_search_passes_the_game_server_and_the_external_port)
{
    const own_ports_case c = GetParam();
    server_addr.port = net_htons(c.server_port);
    external_addr.port = net_htons(c.external_port);
    for (int port : c.held)
        fake_net::hold(test_address(here, static_cast<std::uint16_t>(port)));
    open_external();
    std::vector<int> got;
    for (size_t i = 0; i < c.entry_ports.size(); i++) {
        ASSERT_TRUE(fake_net::arrive(player_address(static_cast<int>(i)), external_addr, "hi"));
        external_pass();
        ASSERT_EQ(entries[i].active, 1);
        got.push_back(net_ntohs(entries[i].local_addr.port));
    }
    EXPECT_EQ(got, c.entry_ports);
    for (const auto& [port, data] : at_server())
        EXPECT_TRUE(port != c.server_port && port != c.external_port) << port;
}

INSTANTIATE_TEST_SUITE_P(forward, own_ports,
                         ::testing::Values(own_ports_case{27016, 27015, {}, {27100, 27101, 27102}},
                                           own_ports_case{27100, 27015, {}, {27101, 27102, 27103}},
                                           own_ports_case{27016, 27101, {}, {27100, 27102, 27103}},
                                           own_ports_case{27101, 27100, {}, {27102, 27103, 27104}},
                                           // A held port before the game server's: the search steps over both.
                                           own_ports_case{27102, 27015, {27101}, {27100, 27103, 27104}},
                                           own_ports_case{27101, 27015, {27100}, {27102, 27103}}),
                         [](const auto& info) {
                             return "server_" + std::to_string(info.param.server_port) + "_external_" +
                                    std::to_string(info.param.external_port) + (info.param.held.empty() ? "" : "_held");
                         });

// A datagram on an internal socket from the relay's own sockets is dropped
// without a line; one from any other stranger has its line. The game server's
// datagram after them proves they were handled.
TEST_F(forward, datagram_on_an_internal_socket_from_the_relays_own_socket_is_dropped_silently)
{
    set_up(true);
    open_external();
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "hi"));
        external_pass();
    }
    ASSERT_EQ(entries[1].active, 1);
    clock_hold(5010);
    ASSERT_TRUE(fake_net::arrive(entries[1].local_addr, entries[0].local_addr, "from entry 1"));
    ASSERT_TRUE(fake_net::arrive(external_addr, entries[0].local_addr, "from the external socket"));
    ::testing::internal::CaptureStdout();
    fake_net::wait_now();
    handle_internal_to_external(0);
    send_replies();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(entries[0].last_time, 5000) << "the entry was refreshed";

    ipv4_address stranger = test_address(here, 27017);
    ASSERT_TRUE(fake_net::arrive(stranger, entries[0].local_addr, "stranger"));
    ASSERT_TRUE(fake_net::arrive(server_addr, entries[0].local_addr, "server"));
    ::testing::internal::CaptureStdout();
    fake_net::wait_now();
    handle_internal_to_external(0);
    send_replies();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), not_from_server_text);
    EXPECT_EQ(sent_to(player_address(0)), std::vector<std::string>{"server"});
    EXPECT_EQ(entries[0].last_time, 5010);
}

// ---------------------------------------------------------------------------
// Lines an outsider causes: each text at most once in a second of the clock.

TEST_F(forward, outsider_lines_are_written_once_a_second_and_the_rest_counted)
{
    set_up(true);
    open_external();
    for (int i = 0; i < entry_count; i++)
        ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "hi"));
    external_pass();
    ASSERT_EQ(entries[entry_count - 1].active, 1);

    std::uint64_t no_entries_before = diag_left_out(no_entries_lines);
    std::uint64_t not_from_server_before = diag_left_out(not_from_server_lines);
    ipv4_address stranger = test_address("127.0.1.12", 4000);
    // Forty of each in second 5000, then five of each in second 5001.
    std::string written;
    for (int second = 5000, count = 40; second <= 5001; second++, count = 5) {
        clock_hold(second);
        for (int k = 0; k < count; k++) {
            ASSERT_TRUE(fake_net::arrive(player_address(entry_count + k), external_addr, "more"));
            ASSERT_TRUE(fake_net::arrive(stranger, entries[3].local_addr, "spoof"));
        }
        ::testing::internal::CaptureStdout();
        external_pass();
        handle_internal_to_external(3);
        send_replies();
        written += ::testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(written,
              std::string(no_entries_left_text) + not_from_server_text + no_entries_left_text + not_from_server_text);
    EXPECT_EQ(diag_left_out(no_entries_lines) - no_entries_before, 39u + 4u);
    EXPECT_EQ(diag_left_out(not_from_server_lines) - not_from_server_before, 39u + 4u);
    EXPECT_TRUE(sent_to(player_address(3)).empty());
}

// ---------------------------------------------------------------------------
// The figures that the front-end is given with each take.

const player_figures* figures_given[entry_count];
void keep_figures(window_handle, int index, const char*, const player_figures* f) { figures_given[index] = f; }

TEST_F(forward, each_entry_counts_its_datagrams_both_ways_and_its_start)
{
    set_up(true);
    window_backend keeping = *window_front_end;
    keeping.player_taken = keep_figures;
    window_front_end = &keeping;
    open_external();
    // Player 0: three datagrams in, two replies out; player 1: one in.
    for (const char* d : {"a", "b", "c"})
        ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, d));
    external_pass();
    clock_hold(5007);
    ASSERT_TRUE(fake_net::arrive(player_address(1), external_addr, "x"));
    ASSERT_TRUE(fake_net::arrive(server_addr, entries[0].local_addr, "r1"));
    ASSERT_TRUE(fake_net::arrive(server_addr, entries[0].local_addr, "r2"));
    ASSERT_TRUE(fake_net::arrive(test_address(here, 27017), entries[0].local_addr, "not counted"));
    ::testing::internal::CaptureStdout();
    external_pass();
    handle_internal_to_external(0);
    send_replies();
    (void)::testing::internal::GetCapturedStdout();

    ASSERT_NE(figures_given[0], nullptr);
    ASSERT_NE(figures_given[1], nullptr);
    EXPECT_EQ(figures_given[0], &entry_figures[0]);
    EXPECT_EQ(figures_given[0]->taken_time.load(), 5000);
    EXPECT_EQ(figures_given[0]->in.load(), 3u);
    EXPECT_EQ(figures_given[0]->out.load(), 2u);
    EXPECT_EQ(figures_given[1]->taken_time.load(), 5007);
    EXPECT_EQ(figures_given[1]->in.load(), 1u);
    EXPECT_EQ(figures_given[1]->out.load(), 0u);

    // A new take of the entry starts its figures afresh.
    clock_hold(5100);
    expire_entries();
    ASSERT_EQ(entries[0].active, 0);
    ASSERT_TRUE(fake_net::arrive(player_address(2), external_addr, "y"));
    external_pass();
    EXPECT_EQ(figures_given[0]->taken_time.load(), 5100);
    EXPECT_EQ(figures_given[0]->in.load(), 1u);
    EXPECT_EQ(figures_given[0]->out.load(), 0u);
}

}  // namespace
