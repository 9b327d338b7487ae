// Bursts of more than one batch on one socket of build/mervyx: every datagram is
// still handled by its own rule, in the order it arrived. The relay is stopped
// (SIGSTOP) while the bursts queue up, so it finds them waiting all at once,
// with an announcement to a slow master server under way beside the loop.
// Address 127.0.0.144.
#include "master/announce.h"
#include "relay/entries.h"
#include "relay/forward.h"
#include "tests/peers/tcp_peer.h"
#include "tests/support/process.h"
#include "tests/support/relay_case.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct datagram {
    int sender;  // an index into the test's sockets, or game_server
    std::string data;
};

// The test's sockets: 0 and 1 are players with entries 0 and 1; 2 to 63 are
// new players; 64 sends an empty datagram first, 65 an oversized one; 66 and
// 67 come when no entry is left; 68 is a stranger to the internal port.
constexpr int known = 2, news = 62, empty_first = 64, oversized_first = 65, late = 66, stranger = 68;
constexpr int game_server = -1;
const std::string largest(16384, 'L');
const std::string too_long(20000, 'T');

// The external burst, in sending order: player 0 and the new players in
// turns, with an empty, an oversized and a largest datagram, the game server's
// own answer, and two late senders among them.
std::vector<datagram> external_burst()
{
    std::vector<datagram> outside;
    for (int r = 0; r < 64; r++) {
        outside.push_back({0, "a" + std::to_string(r)});
        if (r < news)
            outside.push_back({known + r, "n" + std::to_string(r)});
        if (r == 5)
            outside.push_back({empty_first, ""});
        if (r == 7)
            outside.push_back({oversized_first, too_long});
        if (r == 10)
            outside.push_back({game_server, "answer 2"});
        if (r == 20)
            outside.push_back({empty_first, "e"});
        if (r == 30)
            outside.push_back({oversized_first, "o"});
        if (r == 40)
            outside.push_back({1, largest});
        if (r == 61) {
            outside.push_back({late, "x1"});
            outside.push_back({late + 1, "x2"});
            outside.push_back({late, "x1 again"});
        }
    }
    return outside;
}

// The internal burst, to player 0's port 27100: the game server's replies,
// an empty and an oversized one among them, and a stranger's datagrams.
std::vector<datagram> internal_burst()
{
    std::vector<datagram> inside;
    for (int r = 0; r < 70; r++) {
        inside.push_back({game_server, "r" + std::to_string(r)});
        if (r == 3 || r == 60)
            inside.push_back({stranger, "spoof"});
        if (r == 9)
            inside.push_back({game_server, ""});
        if (r == 15)
            inside.push_back({game_server, too_long});
        if (r == 50)
            inside.push_back({stranger, too_long});
    }
    return inside;
}

bool relayable(const datagram& d) { return !d.data.empty() && d.data.size() <= 16384; }

struct at_server {
    std::map<int, std::vector<std::string>> by_port;  // what the game server gets from each entry's port
    size_t refused;                                   // datagrams of new senders that found no entry
};

// What the rules make of the external burst: the game server sees each
// relayed datagram from its sender's entry, after the known players' joins,
// and new senders take the free entries upwards in the order their first
// relayed datagram came; past the 64th entry a new sender is refused.
at_server expected_at_server(const std::vector<datagram>& outside)
{
    std::map<int, int> port_of = {{0, 27100}, {1, 27101}};
    at_server want{{{27100, {"join"}}, {27101, {"join"}}}, 0};
    int next_port = 27102;
    for (const datagram& d : outside) {
        if (d.sender == game_server || !relayable(d))
            continue;
        if (!port_of.count(d.sender)) {
            if (next_port > 27163) {
                want.refused++;
                continue;
            }
            port_of[d.sender] = next_port++;
        }
        want.by_port[port_of[d.sender]].push_back(d.data);
    }
    return want;
}

// What player 0 gets of the internal burst: the game server's datagrams that
// can be relayed, in order.
std::vector<std::string> expected_at_player(const std::vector<datagram>& inside)
{
    std::vector<std::string> want;
    for (const datagram& d : inside)
        if (d.sender == game_server && relayable(d))
            want.push_back(d.data);
    return want;
}

void send_burst(const std::vector<datagram>& burst, const std::vector<int>& socks, int server, const std::string& ip,
                int port)
{
    for (const datagram& d : burst)
        ASSERT_EQ(udp_send(d.sender == game_server ? server : socks[d.sender], d.data, ip, port),
                  static_cast<int>(d.data.size()));
}

// Each outsider's line is written at most once a second; status counts the
// rest: the lines written and left out add up to the datagrams that caused them.
void expect_outsider_lines(relay_process* relay, size_t no_entries, size_t not_from_server)
{
    size_t at = request_status(relay, 3000);
    ASSERT_NE(at, std::string::npos) << relay->err;
    unsigned long long no_entries_left_out = 0, not_from_server_left_out = 0;
    size_t line = relay->err.find("Left out: ", at);
    ASSERT_NE(line, std::string::npos) << relay->err.substr(at);
    ASSERT_EQ(std::sscanf(relay->err.c_str() + line, "Left out: %llu no-entries lines, %llu not-from-server lines",
                          &no_entries_left_out, &not_from_server_left_out),
              2);
    EXPECT_EQ(count_of(relay->out, no_entries_left_text) + no_entries_left_out, no_entries);
    EXPECT_EQ(count_of(relay->out, not_from_server_text) + not_from_server_left_out, not_from_server);
}

// Everything that came to fd, by the sender's port, in arrival order: from the
// first datagram (within limit_ms) until quiet_ms passed without one.
std::map<int, std::vector<std::string>> collect(int fd, int quiet_ms, int limit_ms)
{
    std::map<int, std::vector<std::string>> got;
    auto end = clock_type::now() + std::chrono::milliseconds(limit_ms);
    std::string data;
    peer_address from;
    int wait_ms = limit_ms;
    while (clock_type::now() < end && udp_recv(fd, &data, &from, wait_ms)) {
        if (data == game_server_query())
            continue;
        got[from.port].push_back(data);
        wait_ms = quiet_ms;
    }
    return got;
}

using burst = relay_case;

TEST_F(burst, every_datagram_of_a_long_burst_meets_its_own_rule_in_order)
{
    const std::string here = "127.0.0.144";
    // The first announcement's master server answers after 1.5 s, the second at once.
    tcp_peer master(
        here.c_str(), 27900,
        {peer_reply{{"", std::string("\x00\x00", 2)}, 1500, true}, peer_reply{{std::string("\x00\x00", 2)}, 0, true}},
        7);
    // Locations without a "/": no info page is fetched.
    ASSERT_NO_FATAL_FAILURE(
        start_relay_at(here, {.master_ini = "serial=103200002\r\nmaster=" + here +
                                            "\r\nmasterport=27900\r\nweb1=" + here + "\r\nweb2=" + here + "\r\n"}));
    int big = 1 << 20;
    setsockopt(server, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);

    std::vector<int> socks;
    for (int i = 0; i <= stranger; i++) {
        socks.push_back(udp_open(ip, 0));
        ASSERT_GE(socks.back(), 0);
    }
    std::string got;
    peer_address from;
    for (int i = 0; i < known; i++) {
        udp_send(socks[i], "join", ip, 27015);
        ASSERT_TRUE(udp_recv_skipping_query(server, &got, &from, 3000));
        ASSERT_EQ(from.port, 27100 + i);
    }
    const std::vector<datagram> outside = external_burst();
    const std::vector<datagram> inside = internal_burst();
    ASSERT_GT(outside.size(), 2u * 64);
    ASSERT_GT(inside.size(), 64u);
    at_server want = expected_at_server(outside);
    ASSERT_GT(want.refused, 0u);

    // An announcement under way; the relay held while both bursts queue up.
    udp_send(server, "answer", ip, 27015);
    ASSERT_TRUE(wait_out_text(&relay, submitting_text, 3000));
    ASSERT_TRUE(signal_relay(&relay, SIGSTOP));
    ASSERT_NO_FATAL_FAILURE(send_burst(outside, socks, server, ip, 27015));
    ASSERT_NO_FATAL_FAILURE(send_burst(inside, socks, server, ip, 27100));
    ASSERT_TRUE(signal_relay(&relay, SIGCONT));

    std::map<int, std::vector<std::string>> seen = collect(server, 1000, 8000);
    seen[27100].insert(seen[27100].begin(), "join");
    seen[27101].insert(seen[27101].begin(), "join");
    for (int port = 27100; port <= 27163; port++)
        EXPECT_EQ(seen[port], want.by_port[port]) << "from port " << port;
    EXPECT_EQ(seen.size(), 64u) << "datagrams came from ports beyond the entries";
    std::vector<std::string> replies;
    while (udp_recv(socks[0], &got, &from, 500)) {
        EXPECT_EQ(from.port, 27015);
        replies.push_back(got);
    }
    EXPECT_EQ(replies, expected_at_player(inside));

    // Two datagrams of the stranger in the internal burst are not the game server's.
    expect_outsider_lines(&relay, want.refused, 2);
    for (int i = 0; i < 100 && count_of(relay.out, submitting_text) < 2; i++)
        pump(&relay, 50);
    EXPECT_EQ(count_of(relay.out, submitting_text), 2u)
        << "the game server's datagram in the burst is an answer, announced after the one under way";
    EXPECT_TRUE(wait_err_line(&relay, "Active clients: 64", 3000));

    // No entry was freed by the oversized datagrams: player 0 keeps its port.
    udp_send(socks[0], "after", ip, 27015);
    ASSERT_TRUE(udp_recv_skipping_query(server, &got, &from, 3000));
    EXPECT_EQ(got, "after");
    EXPECT_EQ(from.port, 27100);

    for (int fd : socks)
        fd_close(fd);
}

}  // namespace
