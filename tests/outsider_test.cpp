// What an outsider's datagrams cannot do to the players of build/mervyx: free
// their entries, swap their traffic, or make the relay feed itself. Each case
// has an address of its own in 127.0.0.141-143.
#include "tests/peers/tcp_peer.h"
#include "tests/support/process.h"
#include "tests/support/relay_case.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

const char no_entries_left[] = "handle_external_to_internal: no internal entries left";

struct outsider : relay_case {
    // The relay on 127.0.0.<n>, with the stand-in on 27016 when that is the game server's port.
    void start(int n, const std::string& server_port = "27016", const std::string& external_port = "27015")
    {
        start_relay_at(
            loopback(n),
            {.stand_in = server_port == "27016", .server_port = server_port, .external_port = external_port});
    }
    // Relays one datagram from a player: the port the game server saw it from, or -1.
    int relay_one(int player, const std::string& data) { return relay_to_server(player, server, ip, data); }
    // What the player got within ms, or "" when nothing came.
    static std::string next_for(int player, int ms)
    {
        std::string got;
        peer_address from;
        return udp_recv(player, &got, &from, ms) ? got : "";
    }
};

// The internal ports are predictable. Datagrams too long for the relay's buffer,
// sent there by a stranger any number of times, must not free the entries: else
// the two players take them again in the other order and the game server,
// which still talks to 27100 and 27101, sends each the other's game state.
TEST_F(outsider, oversized_datagrams_to_internal_ports_never_swap_two_players)
{
    start(141);
    int first = udp_open(ip, 0);
    int second = udp_open(ip, 0);
    int stranger = udp_open(ip, 0);
    ASSERT_EQ(relay_one(first, "first joins"), 27100);
    ASSERT_EQ(relay_one(second, "second joins"), 27101);

    for (size_t len : {16385, 20000, 65507}) {
        for (int port : {27100, 27101})
            ASSERT_EQ(udp_send(stranger, std::string(len, 'x'), ip, static_cast<std::uint16_t>(port)),
                      static_cast<int>(len));
        pump(&relay, 200);
        // The players speak in the other order each time, which is what would
        // swap them had their entries been freed.
        EXPECT_EQ(relay_one(second, "second again"), 27101) << len;
        EXPECT_EQ(relay_one(first, "first again"), 27100) << len;
        udp_send(server, "state of first", ip, 27100);
        udp_send(server, "state of second", ip, 27101);
        EXPECT_EQ(next_for(first, 3000), "state of first") << len;
        EXPECT_EQ(next_for(second, 3000), "state of second") << len;
    }
    EXPECT_EQ(next_for(first, 200), "");
    EXPECT_EQ(next_for(second, 200), "");
    EXPECT_EQ(relay.err.find("Active clients: 0"), std::string::npos) << "an entry was freed";
    fd_close(first);
    fd_close(second);
    fd_close(stranger);
}

// A UDP datagram with any source address, sent through a raw socket.
bool send_forged(const std::string& src_ip, std::uint16_t src_port, const std::string& dst_ip, std::uint16_t dst_port,
                 const std::string& payload)
{
    int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);  // IP_HDRINCL implied
    if (raw < 0)
        return false;
    char packet[1500] = {};
    auto* ip = reinterpret_cast<iphdr*>(packet);
    auto* udp = reinterpret_cast<udphdr*>(packet + sizeof(iphdr));
    size_t total = sizeof(iphdr) + sizeof(udphdr) + payload.size();
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<std::uint16_t>(total));
    inet_pton(AF_INET, src_ip.c_str(), &ip->saddr);
    inet_pton(AF_INET, dst_ip.c_str(), &ip->daddr);
    udp->source = htons(src_port);
    udp->dest = htons(dst_port);
    udp->len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + payload.size()));
    udp->check = 0;  // none: allowed over IPv4
    std::memcpy(packet + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, dst_ip.c_str(), &to.sin_addr);
    bool sent =
        sendto(raw, packet, total, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(total);
    close(raw);
    return sent;
}

// A datagram that claims to come from the external address itself: relayed, the
// game server's answer would go back to that address, that is to the relay, and
// round again for ever. The game-server stand-in here echoes everything.
TEST_F(outsider, datagram_from_the_external_address_itself_is_dropped)
{
    start(142);
    if (!send_forged(ip, 27015, ip, 27015, "from myself"))
        GTEST_SKIP() << "no raw socket (needs root)";
    int echoed = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    std::string got;
    peer_address from;
    while (std::chrono::steady_clock::now() < until && echoed < 1000) {
        if (!udp_recv_skipping_query(server, &got, &from, 100))
            continue;
        echoed++;
        udp_send(server, got, from.ip, from.port);
    }
    EXPECT_EQ(echoed, 0) << "the relay forwarded its own datagram";
    // It took no entry: the first real player gets entry 0.
    int player = udp_open(ip, 0);
    EXPECT_EQ(relay_one(player, "real player"), 27100);
    udp_send(server, "answer", ip, 27100);
    EXPECT_EQ(next_for(player, 3000), "answer");
    fd_close(player);
}

// With the game server's port equal to the external port, the relay's sends to
// the game server reach its own external socket, each from an entry's internal
// port: one player's datagram used to take all 64 entries.
TEST_F(outsider, game_server_port_equal_to_the_external_port_takes_one_entry)
{
    start(143, "27015", "27015");
    int player = udp_open(ip, 0);
    ASSERT_EQ(udp_send(player, "hello", ip, 27015), 5);
    EXPECT_TRUE(wait_err_line(&relay, "Active clients: 1", 5000)) << relay.err;
    ASSERT_EQ(udp_send(player, "again", ip, 27015), 5);  // one more pass, which counts again
    pump(&relay, 1000);
    EXPECT_EQ(relay.err.find("Active clients: 2"), std::string::npos) << relay.err;
    EXPECT_EQ(relay.out.find(no_entries_left), std::string::npos);
    EXPECT_EQ(relay.out.find("Submitting server."), std::string::npos) << "its own query was taken for an answer";
    fd_close(player);
}

}  // namespace
