// Faults around the relay: odd datagram sizes, a game server that is gone or
// floods the external port, and master servers and web hosts that misbehave.
// In every case the relay is back relaying within its bounds, and no datagram
// of a player the fault does not touch is lost. Each case has an address of its
// own in 127.0.0.120-139.
#include "tests/support/process.h"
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

int count_fds(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return -1;
    int n = 0;
    while (dirent* e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

std::string pattern(size_t len, int seed)
{
    std::string d(len, '\0');
    for (size_t i = 0; i < len; i++)
        d[i] = static_cast<char>(i * 29 + static_cast<size_t>(seed) * 7 + 3);
    return d;
}

class fault : public ::testing::Test {
protected:
    relay_process relay;
    int server = -1;
    std::string ip;
    std::string dir;

    void TearDown() override
    {
        stop_relay(&relay);
        fd_close(server);
    }
    // The relay on 127.0.0.<n>, with a game-server stand-in unless told not to;
    // master_ini, when given, is written to the relay's working folder first.
    void start(int n, bool with_server = true, const std::string& master_ini = "")
    {
        ip = "127.0.0." + std::to_string(n);
        dir = make_test_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        if (!master_ini.empty()) {
            FILE* f = std::fopen((dir + "/master.ini").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fputs(master_ini.c_str(), f);
            std::fclose(f);
        }
        if (with_server) {
            server = udp_open(ip, 27016);
            ASSERT_GE(server, 0);
        }
        start_relay(&relay, {"27016", "27015", ip}, dir);
        ASSERT_TRUE(wait_err_line(&relay, "Start: disabled", 5000)) << relay.err;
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
};

// A datagram of 16385 bytes or more does not fit the relay's buffer: the
// receive fails, and the datagram is dropped whole, never relayed cut short.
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
    // too long is a failed receive there, which frees the entry.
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
    EXPECT_EQ(count_fds(relay.pid), base_fds) << "the failed receive freed the player's entry and closed its socket";
    EXPECT_EQ(round_trips(bystander, 20, 3000), 20);
    // The player's next datagram takes the entry again.
    udp_send(player, "again", ip, 27015);
    ASSERT_TRUE(udp_recv_skipping_query(server, &got, &from, 3000));
    EXPECT_EQ(got, "again");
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

}  // namespace
