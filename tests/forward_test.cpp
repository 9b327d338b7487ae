// The forwarding and the loop over an in-memory socket layer (support/fake_net):
// receives as Winsock makes them, failed sends where a test wants one, the
// port search against the relay's own ports, and the lines an outsider causes.
#include "platform/resource.h"
#include "relay/run.h"
#include "relay/entries.h"
#include "relay/players.h"
#include "relay/relay.h"
#include "tests/support/engine.h"
#include "tests/support/fake_net.h"
#include "tests/support/recording_front_end.h"

#include <gtest/gtest.h>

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
// lowest free one, entry 0, whose new socket has the old one's number and was
// never waited on; player 1, new in the same batch, takes entry 1 behind it.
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
                                                                     "Player: " + p0, "Player: " + p1}));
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

    std::uint64_t no_entries_before = diag_left_out(diag_no_entries);
    std::uint64_t not_from_server_before = diag_left_out(diag_not_from_server);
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
    EXPECT_EQ(diag_left_out(diag_no_entries) - no_entries_before, 39u + 4u);
    EXPECT_EQ(diag_left_out(diag_not_from_server) - not_from_server_before, 39u + 4u);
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
