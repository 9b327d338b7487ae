// The forwarding and the loop over an in-memory socket layer (support/fake_net):
// receives as Winsock makes them, failed sends where a test wants one, the
// port search against the relay's own ports, and the lines an outsider causes.
#include "common/diag_limit.h"
#include "common/entry_count.h"
#include "common/player_figures.h"
#include "common/resource.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "common/line_prefixes.h"
#include "platform/window.h"
#include "relay/addresses.h"
#include "relay/entries.h"
#include "relay/external_socket.h"
#include "relay/figures.h"
#include "relay/forward.h"
#include "relay/limited_lines.h"
#include "relay/players.h"
#include "relay/rests.h"
#include "relay/loop.h"
#include "relay/run_life.h"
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
        if (same_address(&s.to, &addr) && s.data != std::string("\xFF\xFF\xFF\xFF"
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
        if (same_address(&s.to, &server_addr) && s.data.size() != 12)
            out.push_back({net_ntohs(s.from.port), s.data});
    return out;
}

// The entry of player i, or -1.
int entry_of(int i)
{
    ipv4_address a = player_address(i);
    return find_entry(&a);
}

// The game server's first in-game datagram to an entry would make it a
// player's: tests whose subject is no confirmation make it so directly.
void confirm_sender(const ipv4_address& player)
{
    int index = find_entry(&player);
    ASSERT_GE(index, 0);
    ASSERT_EQ(entries[index].state, entry_state::caller);
    confirm_player(index);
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
    // Player i's datagram takes an entry, which the game server takes into the game.
    void join(int i)
    {
        ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "join"));
        external_pass();
        confirm_sender(player_address(i));
    }
    // Player i joins and loses its entry at once: its next send fails.
    void join_and_lose(int i)
    {
        join(i);
        fake_net::fail_send_to_server_after(0);
        ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "lost"));
        external_pass();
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
    EXPECT_EQ(main_loop(), 0);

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

// Player 0 has entry 0, a player's since the game server's first reply, with
// a later reply waiting on its socket, and sends a batch; one send of the
// batch fails. The player's datagrams after the failed one take an entry
// again, in order, as if they had just come: the lowest free one, entry 0,
// back on its own resting port, whose new socket has the old one's number and
// was never waited on; player 1, new in the same batch, takes entry 1 behind it.
// Both are callers: no line until the game server takes them into a game.
TEST_P(failed_send, later_datagrams_of_the_player_take_an_entry_again)
{
    const failed_send_case c = GetParam();
    const std::string in_game = "\x01 in game";
    fake_net::on_wait([&](int wait) {
        if (wait == 0) {
            ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "first"));
        }
        if (wait == 1) {
            ASSERT_TRUE(fake_net::arrive(server_addr, entries[0].local_addr, in_game));
        }
        if (wait == 2) {
            ASSERT_TRUE(fake_net::arrive(server_addr, entries[0].local_addr, "reply"));
            for (const std::string& d : c.given)
                ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, d));
            ASSERT_TRUE(fake_net::arrive(player_address(1), external_addr, "newcomer"));
            fake_net::fail_send_to_server_after(c.fails_after);
        }
        if (wait == 3)
            stop_requested.store(1);
    });
    EXPECT_EQ(main_loop(), 0);

    EXPECT_EQ(fake_net::broken_receives(), 0);
    std::vector<std::pair<int, std::string>> want = {{27100, "first"}};
    for (size_t i = 0; i < c.kept.size(); i++)
        want.push_back({c.kept_ports[i], c.kept[i]});
    want.push_back({27101, "newcomer"});
    EXPECT_EQ(at_server(), want);
    std::string p0 = text_of(player_address(0)) + " via " + here + ":27100";
    EXPECT_EQ(texts_shown(player_line_id),
              (std::vector<std::string>{player_taken_prefix + p0, "Player gone: " + p0 + c.gone}));
    EXPECT_EQ(sent_to(player_address(0)), std::vector<std::string>{in_game})
        << "the reply waited on the freed entry's socket";
}

INSTANTIATE_TEST_SUITE_P(forward, failed_send,
                         ::testing::Values(failed_send_case{"first_of_three",
                                                            0,
                                                            {"a", "b", "c"},
                                                            {"b", "c"},
                                                            {27100, 27100},
                                                            ", send failed, after 0 s, 1 in, 1 out"},
                                           failed_send_case{"middle_of_three",
                                                            1,
                                                            {"a", "b", "c"},
                                                            {"a", "c"},
                                                            {27100, 27100},
                                                            ", send failed, after 0 s, 2 in, 1 out"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed send of the last datagram leaves nothing to route again: the entry
// stays free until the player's next datagram.
TEST_F(forward, failed_send_of_a_lone_datagram_frees_the_entry_and_the_next_takes_one)
{
    open_external();
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "lost"));
    fake_net::fail_send_to_server_after(0);
    external_pass();
    EXPECT_EQ(entries[0].state, entry_state::free);
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "again"));
    external_pass();
    EXPECT_NE(entries[0].state, entry_state::free);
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
        if (entries[i].state != entry_state::free)
            handle_internal_to_external(i);
    send_replies();
    for (const auto& [player, port] : player_ports)
        EXPECT_EQ(sent_to(player_address(player)), std::vector<std::string>{"to " + std::to_string(port)})
            << "player " << player;
}

// A batch of A, B, C and B again, where B's first send fails: C, new, gets a
// port of its own, and B's later datagram takes B's port back, so an answer on
// its way to B never reaches C. All three are callers: no line until the game
// server's datagrams take them into a game (here, in entry order).
TEST_F(forward, a_port_freed_by_a_failed_send_rests_for_its_caller)
{
    set_up(true);
    open_external();
    for (auto [player, data] : {std::pair{0, "a"}, std::pair{1, "b"}, std::pair{2, "c"}, std::pair{1, "b again"}})
        ASSERT_TRUE(fake_net::arrive(player_address(player), external_addr, data));
    fake_net::fail_send_to_server_after(1);
    external_pass();

    EXPECT_EQ(at_server(), (std::vector<std::pair<int, std::string>>{{27100, "a"}, {27102, "c"}, {27101, "b again"}}));
    EXPECT_TRUE(texts_shown(player_line_id).empty());
    expect_replies_reach({{0, 27100}, {1, 27101}, {2, 27102}});
    EXPECT_EQ(texts_shown(player_line_id), (std::vector<std::string>{player_taken_prefix + pair_of(0, 27100),
                                                                     player_taken_prefix + pair_of(2, 27102),
                                                                     player_taken_prefix + pair_of(1, 27101)}));
}

enum class freed_by { silence, failed_receive, failed_send, end_of_run };

struct rest_case {
    const char* name;
    freed_by how;
    const char* gone;  // the end of player 0's gone line; null: none (the run ended)
};

void PrintTo(const rest_case& c, std::ostream* os) { *os << c.name; }

class rest : public forward, public ::testing::WithParamInterface<rest_case> {};

// Player 0 takes 27100 at 5000 and player 1 27101 at 5030, each a player's
// at once; then player 0's entry is freed. 59 seconds later a newcomer does
// not get 27100, and player 0 gets it back, "Player back: " once the game
// server's datagram takes it into the game again.
TEST_P(rest, a_freed_port_goes_only_to_its_player)
{
    const rest_case c = GetParam();
    set_up(true);
    open_external();
    join(0);
    clock_hold(5030);
    join(1);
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
        rest_players();
        free_all_entries();
        break;
    }
    ASSERT_EQ(entries[0].state, entry_state::free);
    std::vector<std::string> want = {player_taken_prefix + pair_of(0, 27100), player_taken_prefix + pair_of(1, 27101)};
    if (c.gone != nullptr)
        want.push_back("Player gone: " + pair_of(0, 27100) + c.gone);

    clock_hold(seconds_after(clock_seconds(), 59));
    for (int i : {2, 0, 1})
        ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "later"));
    external_pass();
    EXPECT_EQ(texts_shown(player_line_id), want) << "a caller's take writes no line";
    expect_replies_reach({{0, 27100}, {1, 27101}, {2, 27102}});
    want.push_back(player_taken_prefix + pair_of(2, 27102));
    want.push_back(player_back_prefix + pair_of(0, 27100));
    if (c.how == freed_by::end_of_run)
        want.push_back(player_back_prefix + pair_of(1, 27101));  // the run's end freed player 1's entry too
    EXPECT_EQ(texts_shown(player_line_id), want);
}

INSTANTIATE_TEST_SUITE_P(
    forward, rest,
    ::testing::Values(rest_case{"silence", freed_by::silence, ", silent 61 s, after 61 s, 1 in, 0 out"},
                      rest_case{"failed_receive", freed_by::failed_receive,
                                ", receive failed, after 30 s, 1 in, 0 out"},
                      rest_case{"failed_send", freed_by::failed_send, ", send failed, after 30 s, 1 in, 0 out"},
                      rest_case{"end_of_run", freed_by::end_of_run, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The table holds 64 players' rests, the 65th makes the oldest forgotten,
// and a rest lasts less than 60 seconds.
TEST_F(forward, sixty_four_ports_rest_at_most_and_each_for_less_than_sixty_seconds)
{
    set_up(true);
    open_external();
    // Player i takes a port, becomes a player's and loses it, in second 5000
    // (0 to 31) or 5001 (32 to 64): each passes the ports resting before it.
    // Player 64's is the 65th rest.
    for (int i = 0; i <= 64; i++) {
        clock_hold(i < 32 ? 5000 : 5001);
        join_and_lose(i);
    }
    EXPECT_EQ(count_shown(player_line_id, player_taken_prefix + pair_of(64, 27164)), 1);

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
    for (int i : {65, 66, 67, 32, 5})
        confirm_sender(player_address(i));
    std::vector<std::string> lines = texts_shown(player_line_id);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 5, lines.end()),
        (std::vector<std::string>{player_taken_prefix + pair_of(65, 27100), player_taken_prefix + pair_of(66, 27165),
                                  player_taken_prefix + pair_of(67, 27102), player_back_prefix + pair_of(32, 27132),
                                  player_taken_prefix + pair_of(5, 27104)}));
}

// Back while another program holds its old port, the player gets the next
// free port, as a new take.
TEST_F(forward, a_player_whose_resting_port_is_held_gets_the_next_free_one)
{
    open_external();
    join(0);
    clock_hold(5061);
    expire_entries();
    fake_net::hold(test_address(here, 27100));
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "back"));
    external_pass();
    confirm_sender(player_address(0));
    std::vector<std::string> lines = texts_shown(player_line_id);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], player_taken_prefix + pair_of(0, 27101));
}

// ---------------------------------------------------------------------------
// Failures that recur with every datagram: their lines at most once a second.

// Three players whose sends all fail in second 6000: one gone line is
// written and the other two counted. Each comes back at once on its own port,
// a caller's that writes nothing, and once the game server takes them into
// the game again the first writes its back line; the two whose gone lines were
// left out are listed without one, and counted too.
TEST_F(forward, sends_that_keep_failing_write_few_lines_and_count_the_rest)
{
    set_up(true);
    clock_hold(6000);
    open_external();
    for (int i = 0; i < 3; i++)
        join(i);
    std::uint64_t left_out_before = diag_left_out(player_failed_lines);
    for (int k = 0; k < 10; k++)
        for (int i = 0; i < 3; i++)
            ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "d" + std::to_string(k)));
    fake_net::fail_send_to_server_after(0, -1);
    external_pass();
    fake_net::fail_send_to_server_after(-1, 0);
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "x"));
    ASSERT_TRUE(fake_net::arrive(player_address(1), external_addr, "x"));
    ASSERT_TRUE(fake_net::arrive(player_address(2), external_addr, "x"));
    external_pass();
    for (int i = 0; i < 3; i++)
        confirm_sender(player_address(i));

    EXPECT_EQ(
        texts_shown(player_line_id),
        (std::vector<std::string>{player_taken_prefix + pair_of(0, 27100), player_taken_prefix + pair_of(1, 27101),
                                  player_taken_prefix + pair_of(2, 27102),
                                  "Player gone: " + pair_of(0, 27100) + ", send failed, after 0 s, 1 in, 0 out",
                                  player_back_prefix + pair_of(0, 27100)}));
    EXPECT_EQ(diag_left_out(player_failed_lines) - left_out_before, 4u) << "two gone lines and two back lines";
    EXPECT_EQ(times_shown(player_listed_id), 2);
    EXPECT_EQ(times_shown(player_forgotten_id), 2);
    std::vector<std::pair<int, std::string>> want;
    for (int i = 0; i < 3; i++)
        want.push_back({27100 + i, "join"});
    for (int i = 0; i < 3; i++)
        want.push_back({27100 + i, "x"});
    EXPECT_EQ(at_server(), want);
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
        EXPECT_EQ(main_loop(), 0);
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
    EXPECT_EQ(main_loop(), 0);

    EXPECT_EQ(fake_net::broken_receives(), 0);
    std::string pair = pair_of(0, 27100);
    if (c.kept) {
        EXPECT_EQ(sent_to(player_address(0)), std::vector<std::string>{"reply"});
        EXPECT_EQ(sent_after_wait[2], 0u) << "relayed in the pass of the failure";
        EXPECT_EQ(texts_shown(player_line_id), std::vector<std::string>{player_taken_prefix + pair});
    } else {
        // A caller's entry still: it goes without a line.
        EXPECT_TRUE(sent_to(player_address(0)).empty());
        EXPECT_TRUE(texts_shown(player_line_id).empty());
        EXPECT_EQ(entries[0].state, entry_state::free);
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
        ASSERT_NE(entries[i].state, entry_state::free);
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
    ASSERT_NE(entries[1].state, entry_state::free);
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
    for (int i = 0; i < entry_count; i++)
        confirm_player(i);  // no caller's entry to take over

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
// Callers and players: an entry is a caller's until the game server sends it
// an in-game datagram (at least 5 bytes, not beginning FF FF FF FF nor
// FE FF FF FF). A full table gives a caller's entry, never a player's, to a
// newcomer.

struct confirm_case {
    const char* name;
    std::string data;  // what reaches entry 0's socket
    bool from_server;  // false: from a stranger on the game server's address
    bool confirms;
};

void PrintTo(const confirm_case& c, std::ostream* os) { *os << c.name; }

class confirmation : public forward, public ::testing::WithParamInterface<confirm_case> {};

// A caller takes entry 0 at 5000 with two datagrams; at 5003 the datagram of
// the case reaches the entry. An in-game one from the game server makes it a
// player's, with the take's line and its figures counted from the take; a
// second writes nothing more. Whatever it is, the game server's datagram
// reaches the caller as it came.
TEST_P(confirmation, a_caller_becomes_a_player_at_the_first_in_game_datagram)
{
    const confirm_case c = GetParam();
    set_up(true);
    open_external();
    for (const char* d : {"hello", "more"})
        ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, d));
    external_pass();
    ASSERT_EQ(entries[0].state, entry_state::caller);
    EXPECT_TRUE(texts_shown(player_line_id).empty()) << "a caller's take writes no line";

    clock_hold(5003);
    ipv4_address sender = c.from_server ? server_addr : test_address(here, 27017);
    ASSERT_TRUE(fake_net::arrive(sender, entries[0].local_addr, c.data));
    ::testing::internal::CaptureStdout();
    fake_net::wait_now();
    handle_internal_to_external(0);
    send_replies();
    (void)::testing::internal::GetCapturedStdout();

    std::vector<std::string> want_lines;
    if (c.confirms)
        want_lines.push_back(player_taken_prefix + pair_of(0, 27100));
    EXPECT_EQ(texts_shown(player_line_id), want_lines);
    EXPECT_EQ(entries[0].state, c.confirms ? entry_state::player : entry_state::caller);
    EXPECT_EQ(sent_to(player_address(0)),
              c.from_server ? std::vector<std::string>{c.data} : std::vector<std::string>{});
    if (c.confirms) {
        EXPECT_EQ(entry_figures[0].taken_time.load(), 5000);
        EXPECT_EQ(entry_figures[0].in.load(), 2u);
        ASSERT_TRUE(fake_net::arrive(server_addr, entries[0].local_addr, "in game again"));
        fake_net::wait_now();
        handle_internal_to_external(0);
        send_replies();
        EXPECT_EQ(texts_shown(player_line_id), want_lines) << "a second line for one player";
    }
}

INSTANTIATE_TEST_SUITE_P(forward, confirmation,
                         ::testing::Values(confirm_case{"in_game", std::string("\x01\x00\x00\x00\x10", 5), true, true},
                                           confirm_case{"connectionless",
                                                        "\xFF\xFF\xFF\xFF"
                                                        "challenge 12345",
                                                        true, false},
                                           confirm_case{"split",
                                                        "\xFE\xFF\xFF\xFF"
                                                        "\x01\x02 part",
                                                        true, false},
                                           confirm_case{"connectionless_header_alone", "\xFF\xFF\xFF\xFF", true, false},
                                           confirm_case{"four_bytes", "abcd", true, false},
                                           confirm_case{"last_header_byte_differs",
                                                        "\xFF\xFF\xFF\xFE"
                                                        "x",
                                                        true, true},
                                           confirm_case{"first_byte_fd",
                                                        "\xFD\xFF\xFF\xFF"
                                                        "x",
                                                        true, true},
                                           confirm_case{"in_game_from_a_stranger", "in game", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

const std::string connectionless_answer = "\xFF\xFF\xFF\xFF"
                                          "info answer";

// The game server's connectionless datagram to each entry given, in one wait.
void answer_callers(const std::vector<int>& indexes)
{
    for (int i : indexes)
        ASSERT_TRUE(fake_net::arrive(server_addr, entries[i].local_addr, connectionless_answer));
    fake_net::wait_now();
    for (int i : indexes)
        handle_internal_to_external(i);
    send_replies();
}

struct caller_figures {
    std::uint32_t now;
    std::uint64_t taken, taken_over, refused;
};

caller_figures callers_now()
{
    return {callers.now.load(), callers.taken.load(), callers.taken_over.load(), callers.refused.load()};
}

// 64 callers take the table at t. The game server answers entry 7 at t + 0.1 s
// and all but 7 and 20 at t + 0.5 s; caller 20 keeps sending. A newcomer at
// t + 0.999 s is refused; at t + 1 s it takes over entry 20, the one the game
// server left alone longest, however often its caller sent. A second newcomer
// at t + 1.099 s is refused (entry 7 was answered 0.999 s ago) and at t + 1.1 s
// takes over entry 7. Each taken-over port rests for its caller, so the
// newcomers bind past the table's ports.
TEST_F(forward, a_full_table_of_callers_gives_the_one_left_alone_longest_to_a_newcomer)
{
    set_up(true);
    open_external();
    const std::int64_t t = 5000000;
    clock_hold_ms(t);
    caller_figures before = callers_now();
    for (int i = 0; i < entry_count; i++)
        ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "query"));
    external_pass();
    clock_hold_ms(t + 100);
    answer_callers({7});
    clock_hold_ms(t + 500);
    std::vector<int> most;
    for (int i = 0; i < entry_count; i++)
        if (i != 7 && i != 20)
            most.push_back(i);
    answer_callers(most);
    for (std::int64_t ms = t + 600; ms <= t + 999; ms += 100) {
        clock_hold_ms(ms);
        ASSERT_TRUE(fake_net::arrive(player_address(20), external_addr, "query again"));
        external_pass();
    }

    const ipv4_address a = player_address(100), b = player_address(101);
    ::testing::internal::CaptureStdout();
    for (auto [who, ms] :
         {std::pair{a, t + 999}, std::pair{a, t + 1000}, std::pair{b, t + 1099}, std::pair{b, t + 1100}}) {
        clock_hold_ms(ms);
        ASSERT_TRUE(fake_net::arrive(who, external_addr, "newcomer at " + std::to_string(ms - t)));
        external_pass();
        if (ms == t + 999 || ms == t + 1099) {
            EXPECT_EQ(find_entry(&who), -1) << "taken over at t + " << ms - t;
        }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(no_entries_left_text) + no_entries_left_text);

    EXPECT_EQ(find_entry(&a), 20);
    EXPECT_EQ(find_entry(&b), 7);
    EXPECT_EQ(entry_of(20), -1);
    EXPECT_EQ(entry_of(7), -1);
    EXPECT_EQ(net_ntohs(entries[20].local_addr.port), 27164);
    EXPECT_EQ(net_ntohs(entries[7].local_addr.port), 27165);
    EXPECT_EQ(fake_net::bound_at(test_address(here, 27120)), no_socket) << "the taken-over socket is still open";
    std::vector<std::pair<int, std::string>> got = at_server();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], (std::pair<int, std::string>{27164, "newcomer at 1000"}));
    EXPECT_EQ(got.back(), (std::pair<int, std::string>{27165, "newcomer at 1100"}));
    EXPECT_TRUE(texts_shown(player_line_id).empty()) << "callers write no line";
    caller_figures after = callers_now();
    EXPECT_EQ(after.now, before.now + 64);
    EXPECT_EQ(after.taken - before.taken, 66u);
    EXPECT_EQ(after.taken_over - before.taken_over, 2u);
    EXPECT_EQ(after.refused - before.refused, 2u);
}

// Winsock: the wait of a pass reports entry 0's socket ready (a stranger's
// datagram), and in that pass a newcomer takes entry 0's caller over. The
// closed socket's number goes to the newcomer's new socket, which the pass
// must not read, as a blocking receive there would hold the relay.
TEST_F(forward, a_takeover_in_the_pass_whose_wait_found_the_closed_socket_ready_reads_nothing_of_it)
{
    const ipv4_address newcomer = player_address(100);
    net_socket old_number = no_socket;
    int took_over_at = -1;
    fake_net::on_wait([&](int wait) {
        if (wait == 0) {
            for (int i = 0; i < entry_count; i++)
                ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "query"));
        }
        if (took_over_at < 0 && find_free_entry() < 0 && old_number == no_socket) {
            clock_hold(5002);
            old_number = entries[0].sock;
            ASSERT_TRUE(fake_net::arrive(test_address(here, 27017), entries[0].local_addr, "stranger"));
            ASSERT_TRUE(fake_net::arrive(newcomer, external_addr, "newcomer"));
            took_over_at = wait;
        }
        if ((took_over_at >= 0 && wait == took_over_at + 2) || wait >= wait_bound)
            stop_requested.store(1);
    });
    EXPECT_EQ(main_loop(), 0);

    EXPECT_EQ(fake_net::broken_receives(), 0);
    ASSERT_GE(took_over_at, 0);
    EXPECT_EQ(entries[0].sock, old_number) << "the new socket did not get the closed one's number";
    EXPECT_TRUE(same_address(&entries[0].client_addr, &newcomer));
    std::vector<std::pair<int, std::string>> got = at_server();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (std::pair<int, std::string>{27164, "newcomer"}));
}

// Players' entries are never taken over: with 64 players, however long the
// game server has left them alone, a newcomer is refused.
TEST_F(forward, a_full_table_of_players_refuses_a_newcomer)
{
    set_up(true);
    open_external();
    for (int i = 0; i < entry_count; i++)
        ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "join"));
    external_pass();
    for (int i = 0; i < entry_count; i++)
        confirm_player(i);
    clock_hold(5050);
    std::uint64_t refused = callers.refused.load();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(fake_net::arrive(player_address(100), external_addr, "newcomer"));
    external_pass();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), no_entries_left_text);
    EXPECT_EQ(callers.refused.load() - refused, 1u);
    for (int i = 0; i < entry_count; i++)
        EXPECT_EQ(entry_of(i), i);
    EXPECT_EQ(texts_shown(player_line_id).size(), 64u) << "a player went";
}

// Entry index goes after a failed receive.
void free_by_a_failed_receive(int index)
{
    ASSERT_TRUE(fake_net::fail_next_receive(entries[index].local_addr, ENOBUFS));
    fake_net::wait_now();
    handle_internal_to_external(index);
    ASSERT_EQ(entries[index].state, entry_state::free);
}

// A caller's port rests 5 seconds for its caller: a newcomer 4 s after the
// caller's entry went binds past it, one 5 s after gets it.
TEST_F(forward, a_callers_port_rests_five_seconds)
{
    set_up(true);
    open_external();
    std::vector<int> ports;
    for (auto [who, second] : {std::pair{0, 5000}, std::pair{1, 5004}, std::pair{2, 5005}}) {
        clock_hold(second);
        ASSERT_TRUE(fake_net::arrive(player_address(who), external_addr, "query"));
        external_pass();
        ports.push_back(net_ntohs(fake_net::outside().back().from.port));
        free_by_a_failed_receive(0);
    }
    EXPECT_EQ(ports, (std::vector<int>{27100, 27101, 27100}));
    EXPECT_TRUE(texts_shown(player_line_id).empty());
}

// A caller back on its own resting port within 5 s gets it, and once the
// game server takes it into the game its line is a take's: "Player back: " is
// for a player's rest only.
TEST_F(forward, a_caller_back_on_its_resting_port_writes_a_takes_line)
{
    set_up(true);
    open_external();
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "query"));
    external_pass();
    free_by_a_failed_receive(0);
    clock_hold(5002);
    ASSERT_TRUE(fake_net::arrive(player_address(1), external_addr, "query"));
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "connect"));
    external_pass();
    ASSERT_EQ(entry_of(0), 1);
    EXPECT_EQ(net_ntohs(entries[1].local_addr.port), 27100);
    confirm_player(1);
    EXPECT_EQ(texts_shown(player_line_id), std::vector<std::string>{player_taken_prefix + pair_of(0, 27100)});
}

// Player P's port 27100 rests for P. P comes back as a caller on 27100, and
// a newcomer takes that caller's entry over: P's rest stays a player's (a
// caller's rest never replaces it), so the newcomer does not get 27100, and P,
// back again, gets 27100 and its back line once the game server takes it into
// the game again.
TEST_F(forward, a_callers_rest_never_replaces_a_players)
{
    set_up(true);
    open_external();
    join_and_lose(0);
    ASSERT_EQ(entries[0].state, entry_state::free);

    clock_hold(5001);
    for (int i = 0; i < entry_count; i++)
        ASSERT_TRUE(fake_net::arrive(player_address(i), external_addr, "back"));
    external_pass();
    ASSERT_EQ(entry_of(0), 0);
    ASSERT_EQ(net_ntohs(entries[0].local_addr.port), 27100);
    clock_hold(5003);
    ASSERT_TRUE(fake_net::arrive(player_address(100), external_addr, "newcomer"));
    external_pass();
    ASSERT_EQ(entry_of(100), 0) << "P's caller's entry, the oldest, was taken over";
    EXPECT_EQ(net_ntohs(entries[0].local_addr.port), 27164);

    clock_hold(5010);  // past a caller's rest
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "again"));
    external_pass();
    int index = entry_of(0);
    ASSERT_GE(index, 0);
    EXPECT_EQ(net_ntohs(entries[index].local_addr.port), 27100);
    confirm_player(index);
    EXPECT_EQ(texts_shown(player_line_id).back(), player_back_prefix + pair_of(0, 27100));
}

// With 64 players' rests in the table, a caller's rest is not kept: its port
// goes to the next newcomer at once, and every player's rest stays.
TEST_F(forward, a_callers_rest_is_not_kept_in_a_table_full_of_players_rests)
{
    set_up(true);
    open_external();
    for (int i = 0; i < rest_count; i++)
        join_and_lose(i);
    for (int who : {100, 101}) {
        ASSERT_TRUE(fake_net::arrive(player_address(who), external_addr, "query"));
        external_pass();
        free_by_a_failed_receive(0);
    }
    std::vector<fake_net::sent> out = fake_net::outside();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(net_ntohs(out[out.size() - 2].from.port), 27164);
    EXPECT_EQ(net_ntohs(out.back().from.port), 27164) << "the caller's rest was kept";
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "back"));
    external_pass();
    ASSERT_EQ(entry_of(0), 0);
    EXPECT_EQ(net_ntohs(entries[0].local_addr.port), 27100) << "a player's rest was forgotten";
}

// ---------------------------------------------------------------------------
// The figures that the front-end is given with each take.

const player_figures* figures_given[entry_count];
void record_figures(window_handle, int index, const char*, const player_figures* f) { figures_given[index] = f; }

TEST_F(forward, each_entry_counts_its_datagrams_both_ways_and_its_start)
{
    set_up(true);
    window_backend keeping = *window_front_end;
    keeping.player_taken = record_figures;
    window_front_end = &keeping;
    open_external();
    // Player 0: three datagrams in, two replies out; player 1: one in.
    for (const char* d : {"a", "b", "c"})
        ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, d));
    external_pass();
    clock_hold(5007);
    ASSERT_TRUE(fake_net::arrive(player_address(1), external_addr, "x"));
    ASSERT_TRUE(fake_net::arrive(server_addr, entries[0].local_addr, "reply 1"));
    ASSERT_TRUE(fake_net::arrive(server_addr, entries[0].local_addr, "reply 2"));
    ASSERT_TRUE(fake_net::arrive(test_address(here, 27017), entries[0].local_addr, "not counted"));
    ::testing::internal::CaptureStdout();
    external_pass();
    handle_internal_to_external(0);
    send_replies();
    (void)::testing::internal::GetCapturedStdout();
    // Player 0 became a player's at the game server's first reply; player 1
    // does now, its figures counted from its take all the same.
    EXPECT_EQ(figures_given[1], nullptr) << "a caller's take tells the front-end nothing";
    clock_hold(5009);
    confirm_player(1);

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
    ASSERT_EQ(entries[0].state, entry_state::free);
    ASSERT_TRUE(fake_net::arrive(player_address(2), external_addr, "y"));
    external_pass();
    EXPECT_EQ(figures_given[0]->taken_time.load(), 5100);
    EXPECT_EQ(figures_given[0]->in.load(), 1u);
    EXPECT_EQ(figures_given[0]->out.load(), 0u);
}

// ---------------------------------------------------------------------------
// The relay's figures for monitoring (relay/figures.h): what became of each
// datagram, counted where it happened, and the game server's last datagram.

// The figures a case changes, as they stand.
struct counted {
    std::uint64_t to_server, to_players, bytes_to_server, bytes_to_players;
    std::uint64_t dropped[drop_reason_count];
    std::uint64_t failed, silent;
};
counted count_now()
{
    counted c{figures.to_server,      figures.to_players,    figures.bytes_to_server, figures.bytes_to_players, {},
              figures.entries_failed, figures.entries_silent};
    for (int r = 0; r < drop_reason_count; r++)
        c.dropped[r] = figures.dropped[r];
    return c;
}

TEST_F(forward, the_figures_count_each_datagram_by_what_became_of_it)
{
    set_up(true);
    open_external();
    counted before = count_now();
    std::int32_t players_before = figures.players;
    const std::string in_game = "\x01 in game";
    // Two relayed to the game server, and one dropped for each of the
    // external socket's reasons.
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "abc"));
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "de"));
    // Each reason a count of its own, so a datagram counted under another's shows.
    ASSERT_TRUE(fake_net::arrive(external_addr, external_addr, "own"));
    for (int k = 0; k < 2; k++)
        ASSERT_TRUE(fake_net::arrive(player_address(1), external_addr, ""));
    for (int k = 0; k < 3; k++)
        ASSERT_TRUE(fake_net::arrive(player_address(1), external_addr, std::string(datagram_size + 1, 'x')));
    external_pass();
    // The game server's reply goes out; a stranger's is dropped with its line.
    clock_hold(5004);
    ASSERT_TRUE(fake_net::arrive(server_addr, entries[0].local_addr, in_game));
    for (int k = 0; k < 4; k++)
        ASSERT_TRUE(fake_net::arrive(test_address(here, 27017), entries[0].local_addr, "stranger"));
    ::testing::internal::CaptureStdout();
    fake_net::wait_now();
    handle_internal_to_external(0);
    send_replies();
    (void)::testing::internal::GetCapturedStdout();
    std::int32_t heard_at = 0;
    EXPECT_TRUE(server_heard_at(&heard_at));
    EXPECT_EQ(heard_at, 5004);
    EXPECT_EQ(figures.players - players_before, 1) << "the reply in game made entry 0 a player's";
    // A new sender without a socket, a failed send and a failed receive.
    fake_net::refuse_sockets(1);
    ASSERT_TRUE(fake_net::arrive(player_address(2), external_addr, "no socket"));
    external_pass();
    fake_net::fail_send_to_server_after(0);
    ASSERT_TRUE(fake_net::arrive(player_address(0), external_addr, "lost"));
    external_pass();
    for (int i : {3, 5}) {
        join(i);
        int index = entry_of(i);
        ASSERT_TRUE(fake_net::fail_next_receive(entries[index].local_addr, ENOBUFS));
        fake_net::wait_now();
        handle_internal_to_external(index);
    }
    // A caller that the game server never answers goes silent.
    ASSERT_TRUE(fake_net::arrive(player_address(4), external_addr, "hello?"));
    external_pass();
    clock_hold(5004 + idle_seconds + 1);
    expire_entries();

    counted after = count_now();
    // "abc", "de", players 3 and 5's "join" and player 4's "hello?"
    EXPECT_EQ(after.to_server - before.to_server, 5u);
    EXPECT_EQ(after.bytes_to_server - before.bytes_to_server, 3u + 2u + 4u + 4u + 6u);
    EXPECT_EQ(after.to_players - before.to_players, 1u);
    EXPECT_EQ(after.bytes_to_players - before.bytes_to_players, in_game.size());
    std::uint64_t dropped[drop_reason_count] = {};
    dropped[drop_no_entry] = 1;
    dropped[drop_not_from_server] = 4;
    dropped[drop_too_long] = 3;
    dropped[drop_empty] = 2;
    dropped[drop_own_socket] = 1;
    dropped[drop_send_failed] = 1;
    dropped[drop_receive_failed] = 2;
    for (int r = 0; r < drop_reason_count; r++)
        EXPECT_EQ(after.dropped[r] - before.dropped[r], dropped[r]) << drop_reason_names[r];
    EXPECT_EQ(after.failed - before.failed, 3u);
    EXPECT_EQ(after.silent - before.silent, 1u);
    EXPECT_EQ(figures.players, players_before) << "each player's entry freed counts down";
}

}  // namespace
