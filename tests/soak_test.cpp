// Soak and churn: the program relays for a while under 64 players, a stream of
// new senders beyond 64, players going idle and coming back, the game server
// restarting, and Stop and Start in the middle of traffic. At the end nothing
// was relayed wrongly, no socket was left open and memory did not grow.
//
// MERVYX_SOAK_SECONDS sets how long (25 s by default; CI runs the default).
// From 180 s on, each cycle also lets a quarter of the players idle past the
// 60 s expiry, which frees their entries.
#include "relay/entries.h"
#include "relay/forward.h"
#include "tests/support/process.h"
#include "tests/support/relay_case.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// A datagram names its sender and sequence and carries bytes derived from both,
// so a corrupted, cut or misdirected one is told apart:
//   0 1 'P' (player to server) or 'R' (the server's reply)
//   1 4 sender id    5 4 sequence    9 2 length    11.. pattern
std::string make_datagram(char kind, std::uint32_t id, std::uint32_t seq)
{
    size_t len = 11 + (id * 131 + seq * 17) % 1200;
    std::string d(len, '\0');
    d[0] = kind;
    std::memcpy(&d[1], &id, 4);
    std::memcpy(&d[5], &seq, 4);
    auto l16 = static_cast<std::uint16_t>(len);
    std::memcpy(&d[9], &l16, 2);
    for (size_t i = 11; i < len; i++)
        d[i] = static_cast<char>(id * 7 + seq * 13 + i);
    return d;
}

// Reads a datagram back: false when it is not one make_datagram made.
bool read_datagram(const std::string& d, char kind, std::uint32_t* id, std::uint32_t* seq)
{
    if (d.size() < 11 || d[0] != kind)
        return false;
    std::memcpy(id, &d[1], 4);
    std::memcpy(seq, &d[5], 4);
    return d == make_datagram(kind, *id, *seq);
}

long rss_kb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

struct player {
    int fd = -1;
    std::uint32_t id = 0;
    std::uint32_t seq = 0;
    bool idle = false;                 // sends nothing for now
    std::set<std::uint32_t> awaiting;  // sequences sent and not yet answered
};

class soak : public relay_case {
  protected:
    std::vector<player> players;   // the 64 that hold entries
    std::vector<player> overflow;  // senders beyond 64: never relayed
    std::uint32_t next_id = 1;
    // Which internal port carries which player, since the run began.
    std::map<std::uint16_t, std::uint32_t> port_of_player_seen;
    std::map<std::uint32_t, std::uint16_t> player_port;
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;  // (id, seq) that reached the server
    std::vector<std::string> wrong;                          // everything relayed wrongly, described
    long relayed_to_server = 0, relayed_to_players = 0, lost_in_calm = 0, senders = 0;

    void TearDown() override
    {
        end_relay();
        for (auto* group : {&players, &overflow})
            for (player& p : *group)
                fd_close(p.fd);
    }
    player new_player()
    {
        player p;
        p.fd = udp_open(ip, 0);
        p.id = next_id++;
        senders++;
        return p;
    }
    void note_wrong(const std::string& what)
    {
        if (wrong.size() < 20)
            wrong.push_back(what);
        else
            wrong.back() = "... and more";
    }
    void clear_ports()
    {
        port_of_player_seen.clear();
        player_port.clear();
    }
    void drop_port_of(std::uint32_t id)
    {
        auto it = player_port.find(id);
        if (it == player_port.end())
            return;
        port_of_player_seen.erase(it->second);
        player_port.erase(it);
    }
    void drain_pipes()
    {
        pump(&relay, 0);
        // The overflow lines pile up on standard output; only their count matters.
        if (relay.out.size() > 1 << 20)
            relay.out.erase(0, relay.out.size() - 4096);
    }

    // The server stand-in takes one datagram: checks it and answers it.
    void server_takes(const std::string& d, const peer_address& from)
    {
        if (d == game_server_query() && from.port == 27015)
            return;
        std::uint32_t id, seq;
        if (!read_datagram(d, 'P', &id, &seq)) {
            note_wrong("server got a datagram that no player sent, " + std::to_string(d.size()) + " bytes");
            return;
        }
        if (from.ip != ip)
            note_wrong("server got a datagram from " + from.ip);
        if (!seen.insert({id, seq}).second)
            note_wrong("datagram relayed twice");
        for (const player& o : overflow)
            if (o.id == id)
                note_wrong("a sender beyond 64 was relayed");
        auto by_port = port_of_player_seen.find(from.port);
        auto by_id = player_port.find(id);
        if (by_port != port_of_player_seen.end() && by_port->second != id)
            note_wrong("port " + std::to_string(from.port) + " carried two players");
        if (by_id != player_port.end() && by_id->second != from.port)
            note_wrong("a player moved to another port without losing its entry");
        port_of_player_seen[from.port] = id;
        player_port[id] = from.port;
        relayed_to_server++;
        std::string reply = make_datagram('R', id, seq);
        udp_send(server, reply, from.ip, from.port);
    }
    void player_takes(player& p, const std::string& d, const peer_address& from)
    {
        std::uint32_t id, seq;
        if (!read_datagram(d, 'R', &id, &seq) || id != p.id) {
            note_wrong("a player got a reply meant for another or a corrupted one");
            return;
        }
        if (from.ip != ip || from.port != 27015)
            note_wrong("a reply came from elsewhere than the external address");
        if (p.awaiting.erase(seq) == 0)
            note_wrong("a reply came twice");
        relayed_to_players++;
    }
    // Reads whatever is there on every socket, for up to ms.
    void drain(int ms)
    {
        auto end = clock_type::now() + std::chrono::milliseconds(ms);
        do {
            drain_pipes();
            std::vector<pollfd> fds;
            fds.push_back({server, POLLIN, 0});
            for (player& p : players)
                fds.push_back({p.fd, POLLIN, 0});
            for (player& p : overflow)
                fds.push_back({p.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 5) <= 0) {
                if (all_answered())
                    return;
                continue;
            }
            std::string d;
            peer_address from;
            if (server >= 0)
                while (udp_recv(server, &d, &from, 0))
                    server_takes(d, from);
            for (player& p : players)
                while (udp_recv(p.fd, &d, &from, 0))
                    player_takes(p, d, from);
            for (player& p : overflow)
                while (udp_recv(p.fd, &d, &from, 0))
                    note_wrong("a sender beyond 64 got a reply");
        } while (clock_type::now() < end);
    }
    bool all_answered()
    {
        for (const player& p : players)
            if (!p.awaiting.empty())
                return false;
        return true;
    }
    void send_round(std::vector<player>& group)
    {
        for (player& p : group) {
            if (p.idle)
                continue;
            p.seq++;
            if (&group == &players)
                p.awaiting.insert(p.seq);
            udp_send(p.fd, make_datagram('P', p.id, p.seq), ip, 27015);
        }
    }
    // A round in calm water: every datagram must come back.
    void calm_round()
    {
        send_round(players);
        drain(3000);
        for (player& p : players) {
            lost_in_calm += static_cast<long>(p.awaiting.size());
            p.awaiting.clear();
        }
    }
    // A round whose datagrams may be lost by design (game server gone, Stop).
    void clear_awaited()
    {
        for (player& p : players)
            p.awaiting.clear();
    }

    // The phases of a cycle, each with what it checks. fds_idle: the relay's
    // descriptors with no entry taken.
    int fds_idle = 0;
    void calm_rounds(int n)
    {
        for (int r = 0; r < n; r++)
            calm_round();
    }
    // Eight new senders beyond 64: dropped, and the 64 are not disturbed.
    void eight_senders_beyond_64()
    {
        for (int i = 0; i < 8; i++)
            overflow.push_back(new_player());
        for (int r = 0; r < 5; r++) {
            send_round(overflow);
            calm_round();
        }
    }
    // Every other player goes idle for a while, then comes back on its entry.
    void half_idle_then_back()
    {
        for (size_t i = 1; i < players.size(); i += 2)
            players[i].idle = true;
        calm_rounds(30);
        for (player& p : players)
            p.idle = false;
        calm_rounds(5);
    }
    // The game server restarts: while it is gone the relay's sends find nobody
    // (Linux reports no refusal on an unconnected socket, so every entry
    // stays), and after it is back all players are relayed again.
    void game_server_restarts()
    {
        fd_close(server);
        server = -1;
        send_round(players);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        clear_awaited();
        server = udp_open(ip, 27016);
        ASSERT_GE(server, 0);
        calm_rounds(10);
        EXPECT_EQ(count_fds(relay.pid), fds_idle + 64) << "the entries survive the game server's restart";
    }
    // A quarter idles past the expiry and loses its entries meanwhile; back
    // after it, each takes a new entry, perhaps on another port.
    void a_quarter_idles_past_the_expiry()
    {
        for (size_t i = 0; i < players.size(); i += 4)
            players[i].idle = true;
        auto idle_end = clock_type::now() + std::chrono::seconds(65);
        while (clock_type::now() < idle_end) {
            calm_round();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(count_fds(relay.pid), fds_idle + 48) << "the idle quarter's entries expired";
        for (player& p : players)
            if (p.idle) {
                drop_port_of(p.id);
                p.idle = false;
            }
        calm_rounds(5);
        EXPECT_EQ(count_fds(relay.pid), fds_idle + 64);
    }
    // Stop in the middle of traffic, then Start; 16 senders are replaced by
    // new ones, so the stream of senders never ends. A stopped relay holds no
    // socket, a new run its external socket alone.
    void stop_in_traffic_and_start(int cycle)
    {
        send_command(&relay, "stop");
        bool ended = false;
        for (int i = 0; i < 400 && !ended; i++) {
            send_round(players);
            drain(5);
            ended = wait_err_line(&relay, "Start: enabled", 5);
        }
        ASSERT_TRUE(ended) << "Stop did not end the run";
        ASSERT_TRUE(wait_err_line(&relay, "HLDS running? N/A", 2000));
        drain(200);
        clear_awaited();
        EXPECT_EQ(count_fds(relay.pid), fds_idle - 1) << "a stopped relay holds no socket";
        clear_ports();
        for (int i = 0; i < 16; i++) {
            player& p = players[static_cast<size_t>((cycle * 16 + i) % 64)];
            fd_close(p.fd);
            p = new_player();
        }
        for (player& p : overflow)
            fd_close(p.fd);
        overflow.clear();
        send_command(&relay, "start");
        ASSERT_TRUE(wait_err_line(&relay, "Start: disabled", 5000));
        drain(100);
        EXPECT_EQ(count_fds(relay.pid), fds_idle) << "a new run holds its external socket alone";
    }
};

TEST_F(soak, relays_without_a_wrong_datagram_a_lost_socket_or_growing_memory)
{
    const char* env = std::getenv("MERVYX_SOAK_SECONDS");
    const int seconds = env ? std::atoi(env) : 25;
    const bool long_idle = seconds >= 180;

    ASSERT_NO_FATAL_FAILURE(start_relay_at("127.0.0.110"));
    drain(200);
    fds_idle = count_fds(relay.pid);

    for (int i = 0; i < 64; i++)
        players.push_back(new_player());
    auto start = clock_type::now();
    long rss_warm = -1;
    int cycles = 0, stops = 0, restarts = 0, expiries = 0;

    while (clock_type::now() - start < std::chrono::seconds(seconds) || cycles < 2) {
        cycles++;
        // All 64 hold entries: each socket of the relay is one entry more.
        calm_rounds(20);
        EXPECT_EQ(count_fds(relay.pid), fds_idle + 64) << "cycle " << cycles;
        eight_senders_beyond_64();
        half_idle_then_back();
        ASSERT_NO_FATAL_FAILURE(game_server_restarts());
        restarts++;
        if (long_idle) {
            a_quarter_idles_past_the_expiry();
            expiries++;
        }
        if (rss_warm < 0)
            rss_warm = rss_kb(relay.pid);
        ASSERT_NO_FATAL_FAILURE(stop_in_traffic_and_start(cycles));
        stops++;
        ASSERT_TRUE(wrong.empty()) << wrong.front();
    }

    // Still relaying at the end, and memory stayed where it was when warm.
    calm_rounds(5);
    long rss_end = rss_kb(relay.pid);
    EXPECT_EQ(lost_in_calm, 0);
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_NE(relay.out.find(no_entries_left_text), std::string::npos);
    EXPECT_EQ(relay.out.find(not_from_server_text), std::string::npos);
    EXPECT_EQ(relay.err.find("Error:"), std::string::npos) << relay.err;
#ifdef MERVYX_SANITIZED
    const long rss_bound_kb = 32 * 1024;  // the sanitizers' own bookkeeping grows with every thread
#else
    const long rss_bound_kb = 1024;
#endif
    EXPECT_LE(rss_end - rss_warm, rss_bound_kb) << "VmRSS grew from " << rss_warm << " kB to " << rss_end << " kB";
    std::printf("soak: %d s, %d cycles, %ld senders, %d stops, %d game-server restarts, %d expiry phases, "
                "%ld datagrams to the server and %ld back, %ld lost in calm rounds, %zu wrong; "
                "fds idle %d, end %d; VmRSS warm %ld kB, end %ld kB\n",
                static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() - start).count()),
                cycles, senders, stops, restarts, expiries, relayed_to_server, relayed_to_players, lost_in_calm,
                wrong.size(), fds_idle, count_fds(relay.pid), rss_warm, rss_end);
    send_command(&relay, "exit");
    EXPECT_EQ(wait_exit(&relay, 5000), 0);
}

}  // namespace
