// Faults around the relay: odd datagram sizes, a game server that is gone or
// floods the external port, and master servers and web hosts that misbehave.
// In every case the relay keeps relaying, the announcement ends within its
// bounds, and no datagram of a player the fault does not touch is lost. Each
// case has an address of its own in 127.0.0.120-139.
#include "master/announce.h"
#include "master/info_page.h"
#include "tests/peers/tcp_peer.h"
#include "tests/support/process.h"
#include "tests/support/relay_case.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

long long ms_since(clock_type::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count();
}

std::string pattern(size_t len, int seed)
{
    std::string d(len, '\0');
    for (size_t i = 0; i < len; i++)
        d[i] = static_cast<char>(i * 29 + static_cast<size_t>(seed) * 7 + 3);
    return d;
}

class fault : public relay_case {
  protected:
    // The relay on 127.0.0.<n>, with a game-server stand-in unless told not to;
    // master_ini, when given, is written to the relay's working folder first.
    void start(int n, bool with_server = true, const std::string& master_ini = "")
    {
        start_relay_at(loopback(n), {.stand_in = with_server, .master_ini = master_ini});
    }
    // Sends count datagrams from player and gives how many reached the game
    // server unchanged and came back unchanged, waiting up to ms for them.
    int round_trips(int player, int count, int ms)
    {
        for (int i = 0; i < count; i++)
            udp_send(player, "unaffected " + std::to_string(i), ip, 27015);
        int back = 0;
        auto start = clock_type::now();
        std::string got;
        peer_address from;
        int arrived = 0;
        while (arrived < count && ms_since(start) < ms) {
            if (!udp_recv_skipping_query(server, &got, &from, 100)) {
                pump(&relay, 0);
                continue;
            }
            if (got.rfind("unaffected ", 0) != 0)
                continue;
            arrived++;
            udp_send(server, got, from.ip, from.port);
        }
        while (back < arrived && ms_since(start) < ms + 1000)
            if (udp_recv(player, &got, &from, 100) && got.rfind("unaffected ", 0) == 0 && from.port == 27015)
                back++;
        return back;
    }
    // master.ini naming the master stand-in at this case's address and the two
    // info page locations.
    static std::string master_ini(const std::string& master_ip, int master_port, const std::string& web1,
                                  const std::string& web2)
    {
        return "serial=103200002\r\nmaster=" + master_ip + "\r\nmasterport=" + std::to_string(master_port) +
               "\r\nweb1=" + web1 + "\r\nweb2=" + web2 + "\r\n";
    }
    // The game server answers, which starts an announcement beside the relay
    // loop; at once a player that holds an entry sends ten datagrams. Gives
    // the milliseconds until the announcement's outcome line came, or -1 when
    // not within limit_ms; *through is when the last of the ten reached the
    // game server, or -1 when not all did.
    long long announcement_after_answer(int player, int limit_ms, const std::string& outcome, long long* through)
    {
        size_t from = relay.err.size();
        auto start = clock_type::now();
        udp_send(server, "answer", ip, 27015);
        for (int i = 0; i < 10; i++)
            udp_send(player, "during " + std::to_string(i), ip, 27015);
        int arrived = 0;
        long long over = -1;
        *through = -1;
        std::string got;
        peer_address from_peer;
        while ((arrived < 10 || over < 0) && ms_since(start) < limit_ms) {
            pump(&relay, 0);
            if (over < 0 && relay.err.find(outcome + "\n", from) != std::string::npos)
                over = ms_since(start);
            if (arrived == 10) {
                pump(&relay, 20);
                continue;
            }
            if (udp_recv_skipping_query(server, &got, &from_peer, 20) && got.rfind("during ", 0) == 0 &&
                ++arrived == 10)
                *through = ms_since(start);
        }
        return over;
    }
    // Prints what a fault cost, for docs/hardening.md.
    void report(const char* what, long long ms, long long through)
    {
        std::printf("fault %s: announcement over after %lld ms; the player's 10 datagrams through after %lld ms\n",
                    what, ms, through);
    }
    // One round trip, then the game server answers and the announcement meets
    // the fault. The player's 10 datagrams sent meanwhile must all arrive (for
    // an announcement that takes seconds, before it is over), the window must
    // show outcome within limit_ms, the relay must relay again, and no socket
    // may be left open. Gives how long the announcement took (ms), or -1.
    long long expect_announcement_beside(const char* what, int limit_ms, const std::string& outcome, bool slow)
    {
        int player = udp_open(ip, 0);
        EXPECT_EQ(round_trips(player, 1, 3000), 1);
        int fds = count_fds(relay.pid);
        long long through = -1;
        long long ms = announcement_after_answer(player, limit_ms, outcome, &through);
        report(what, ms, through);
        EXPECT_GE(ms, 0) << "no \"" << outcome << "\" within " << limit_ms << " ms";
        EXPECT_GE(through, 0) << "a datagram of the player was lost";
        if (slow) {
            EXPECT_LT(through, ms) << "the player's datagrams waited for the announcement";
        }
        EXPECT_EQ(round_trips(player, 10, 3000), 10);
        EXPECT_EQ(count_fds(relay.pid), fds) << "the announcement's sockets were closed";
        fd_close(player);
        return ms;
    }
};

// A datagram of 16385 bytes or more does not fit the relay's buffer: it is
// dropped whole, never relayed cut short, and frees no entry.
TEST_F(fault, datagram_sizes_at_and_past_the_buffer)
{
    start(120);
    int player = udp_open(ip, 0);
    int bystander = udp_open(ip, 0);
    ASSERT_EQ(round_trips(bystander, 1, 3000), 1);  // entry 0, port 27100
    int base_fds = count_fds(relay.pid);

    struct size_case {
        size_t len;
        bool relayed;
    };
    const size_case cases[] = {{0, false}, {1, true}, {16384, true}, {16385, false}, {20000, false}, {65507, false}};
    for (const size_case& c : cases) {
        std::string d = pattern(c.len, static_cast<int>(c.len));
        ASSERT_EQ(udp_send(player, d, ip, 27015), static_cast<int>(c.len));
        udp_send(player, "after", ip, 27015);
        std::string got;
        peer_address from;
        ASSERT_TRUE(udp_recv_skipping_query(server, &got, &from, 3000)) << c.len;
        if (c.relayed) {
            EXPECT_EQ(got, d) << c.len;
            ASSERT_TRUE(udp_recv_skipping_query(server, &got, &from, 3000)) << c.len;
        }
        EXPECT_EQ(got, "after") << c.len << " bytes: relayed though it should not be, or cut";
        EXPECT_EQ(from.port, 27101);
    }
    EXPECT_EQ(round_trips(bystander, 20, 3000), 20);

    // The other way: the game server's datagrams to the player's entry. One
    // too long is dropped there too, and the entry stays.
    for (const size_case& c : cases) {
        if (c.len > 16384)
            continue;
        std::string d = pattern(c.len, 1);
        udp_send(server, d, ip, 27101);
        std::string got;
        peer_address from;
        bool came = udp_recv(player, &got, &from, c.relayed ? 3000 : 300);
        EXPECT_EQ(came, c.relayed) << c.len;
        if (came) {
            EXPECT_EQ(got, d) << c.len;
        }
    }
    EXPECT_EQ(count_fds(relay.pid), base_fds + 1);
    udp_send(server, pattern(16385, 2), ip, 27101);
    std::string got;
    peer_address from;
    EXPECT_FALSE(udp_recv(player, &got, &from, 500));
    EXPECT_EQ(count_fds(relay.pid), base_fds + 1) << "the oversized datagram freed the player's entry";
    EXPECT_EQ(round_trips(bystander, 20, 3000), 20);
    // The player keeps its entry and its port.
    udp_send(player, "again", ip, 27015);
    ASSERT_TRUE(udp_recv_skipping_query(server, &got, &from, 3000));
    EXPECT_EQ(got, "again");
    EXPECT_EQ(from.port, 27101);
    fd_close(player);
    fd_close(bystander);
}

// Linux reports no ICMP refusal on an unconnected UDP socket: while nothing
// listens on the game server's port, the relay's sends succeed into nothing,
// the entry stays, and once the game server is there it is relayed to at once.
TEST_F(fault, game_server_gone_and_back)
{
    start(121, false);
    int player = udp_open(ip, 0);
    for (int i = 0; i < 20; i++)
        udp_send(player, "into nothing", ip, 27015);
    ASSERT_TRUE(wait_err_line(&relay, "Active clients: 1", 5000));
    pump(&relay, 500);
    server = udp_open(ip, 27016);
    ASSERT_GE(server, 0);
    EXPECT_EQ(round_trips(player, 20, 3000), 20);
    EXPECT_EQ(relay.err.find("Active clients: 0"), std::string::npos) << "the entry stayed";
    fd_close(player);
}

// The master server takes the connection and the message and never answers:
// the receive gives up after 5 s, "Server public? No"; the relay relays
// meanwhile.
TEST_F(fault, master_that_accepts_and_never_replies)
{
    tcp_peer master(loopback(122).c_str(), 27900, {peer_reply{{}, 0, false}}, 7);
    // Nothing listens on port 80 here: the info page fetches are refused at once.
    start(122, true, master_ini(loopback(122), 27900, loopback(122) + "/master.htm", loopback(122) + "/b/master.htm"));
    expect_announcement_beside("master accepts, never replies", 5000 + 3000, "Server public? No", true);
    master.stop();
    ASSERT_EQ(master.connections().size(), 1u);
    EXPECT_EQ(master.connections()[0].request, std::string("vexra\x69\x87", 7));
}

// The header comes at once, the body a byte every 3 s: the body's receive
// takes the first byte, which is fewer than announced, and the announcement fails.
TEST_F(fault, master_that_trickles_its_reply)
{
    peer_reply trickle{{std::string("\x00\x05", 2), "a", "b", "c", "d", "e"}, 3000, true};
    tcp_peer master(loopback(123).c_str(), 27900, {trickle}, 7);
    start(123, true, master_ini(loopback(123), 27900, loopback(123) + "/master.htm", loopback(123) + "/b/master.htm"));
    expect_announcement_beside("master trickles a byte every 3 s", 5000 + 3000, "Server public? No", true);
}

// The web host sends a page without end, a byte a second: the whole fetch is
// cut at 15 s, the second location is refused, and the announcement itself
// goes through.
TEST_F(fault, web_host_that_sends_an_endless_page_slowly)
{
    peer_reply endless{{"HTTP/1.1 200 OK\r\n\r\n<html>"}, 1000, true};
    for (int i = 0; i < 60; i++)
        endless.pieces.push_back("x");
    tcp_peer web(loopback(124).c_str(), 80, {endless});
    tcp_peer master(loopback(124).c_str(), 27900, {peer_reply{{std::string("\x00\x00", 2)}, 0, true}}, 7);
    // web2 is on an address where nothing listens on port 80.
    start(124, true, master_ini(loopback(124), 27900, loopback(124) + "/master.htm", loopback(127) + "/b/master.htm"));
    long long ms =
        expect_announcement_beside("web host sends an endless page slowly", 15000 + 3000, "Server public? Yes", true);
    EXPECT_GE(ms, 14000) << "the page fetch did not run into its bound";
    EXPECT_TRUE(wait_out_text(&relay, no_master_info_text, 1000));
}

// Info page hosts under .invalid never resolve: each lookup fails (or is
// bounded at 5 s), and the relay goes on with master.ini's master server.
TEST_F(fault, info_page_host_that_does_not_resolve)
{
    // The failed lookups must not send a DNS query off this host: the case runs
    // where only the loopback interface exists.
    if (!isolate_network())
        GTEST_SKIP() << "no network namespace of its own (needs root)";
    tcp_peer master(loopback(125).c_str(), 27900, {peer_reply{{std::string("\x00\x00", 2)}, 0, true}}, 7);
    start(125, true,
          master_ini(loopback(125), 27900, "mervyx-test.invalid/master.htm", "backup.mervyx-test.invalid/m.htm"));
    expect_announcement_beside("info page host under .invalid", 2 * 5000 + 3000, "Server public? Yes", false);
    EXPECT_TRUE(wait_out_text(&relay, no_master_info_text, 1000));
}

// Every datagram from the game server's own address and port is an answer; a
// flood of them, with a master server that refuses at once, makes one
// announcement at a time (answers during one make one more), each refused and
// its socket closed, and the relay keeps relaying.
TEST_F(fault, flood_from_the_game_server_with_a_refusing_master)
{
    // Nothing listens on the master port nor on port 80 of this address.
    start(126, true, master_ini(loopback(126), 27900, loopback(126) + "/master.htm", loopback(126) + "/b/master.htm"));
    int player = udp_open(ip, 0);
    ASSERT_EQ(round_trips(player, 1, 3000), 1);
    int fds = count_fds(relay.pid);
    auto start_flood = clock_type::now();
    int during = 0;
    for (int i = 0; i < 2000; i++) {
        udp_send(server, "answer " + std::to_string(i), ip, 27015);
        if (i % 20 == 0)
            during++, udp_send(player, "unaffected during", ip, 27015);
        pump(&relay, 0);
    }
    // Once the flood has been taken, every datagram of the player comes
    // through. Each refused announcement writes its Cause line once its
    // socket is closed.
    const std::string cause = "Cause: master server " + ip + ":27900: refused\n";
    auto all_over = [&] {
        size_t made = count_of(relay.out, submitting_text);
        return made > 0 && count_of(relay.err, cause) == made;
    };
    for (int i = 0; i < 400; i++) {
        pump(&relay, 5);
        if (all_over() && ms_since(start_flood) > 1000)
            break;
    }
    EXPECT_TRUE(all_over()) << relay.err;
    int came_during = 0;
    std::string got;
    peer_address from;
    while (udp_recv_skipping_query(server, &got, &from, 500)) {
        pump(&relay, 0);
        came_during += got == "unaffected during";
    }
    EXPECT_EQ(round_trips(player, 50, 5000), 50);
    size_t announcements = count_of(relay.out, submitting_text);
    std::printf("flood of 2000 answers, refusing master: %zu announcements in %lld ms; %d of %d player datagrams "
                "sent during the flood came through\n",
                announcements, ms_since(start_flood), came_during, during);
    EXPECT_EQ(came_during, during);
    EXPECT_EQ(count_fds(relay.pid), fds) << "every refused announcement closed its socket";
    fd_close(player);
}

}  // namespace
