// UDP peers on loopback for tests.
#include "tests/support/udp.h"

#include "tests/peers/game_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in address_of(const std::string& ip, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Network byte order: 27015 is 0x6987 and goes out as the bytes 69 87 on any host.
    sa.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    return sa;
}

}  // namespace

int udp_open(const std::string& ip, std::uint16_t port) { return bind_udp(ip, port); }

int udp_send(int fd, const std::string& data, const std::string& ip, std::uint16_t port)
{
    sockaddr_in sa = address_of(ip, port);
    return static_cast<int>(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
}

bool udp_recv(int fd, std::string* data, peer_address* from, int ms)
{
    pollfd p{fd, POLLIN, 0};
    // 0 is the time running out and -1 an error; the caller sees both as nothing received.
    if (poll(&p, 1, ms) <= 0)
        return false;
    // A UDP payload over IPv4 is at most 65507 bytes, so no datagram is cut short here.
    static char buf[70000];
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sa), &sl);
    // 0 is an empty datagram and counts as received; the bytes are then taken by count, so zero
    // bytes inside the data survive.
    if (n < 0)
        return false;
    data->assign(buf, static_cast<size_t>(n));
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
    from->ip = ip;
    from->port = ntohs(sa.sin_port);
    return true;
}

bool udp_recv_skipping_query(int fd, std::string* data, peer_address* from, int ms)
{
    // One deadline for the whole wait, so queries passed over do not lengthen it: with ms 3000 and
    // a query after 1000, the next udp_recv gets about 2000.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0 || !udp_recv(fd, data, from, static_cast<int>(left.count())))
            return false;
        if (*data != game_server_query())
            return true;
    }
}

int relay_to_server(int player, int server, const std::string& ip, const std::string& data)
{
    EXPECT_EQ(udp_send(player, data, ip, 27015), static_cast<int>(data.size()));
    std::string got;
    peer_address from;
    // The relay's own query comes to this same socket and may arrive before the player's data.
    if (!udp_recv_skipping_query(server, &got, &from, 3000))
        return -1;
    EXPECT_EQ(got, data);
    EXPECT_EQ(from.ip, ip);
    return from.port;
}

void fd_close(int fd)
{
    if (fd >= 0)
        close(fd);
}

std::string http_get(const std::string& ip, std::uint16_t port, const std::string& path, int ms)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    sockaddr_in sa = address_of(ip, port);
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + ip + "\r\n\r\n";
    std::string response;
    // Without MSG_NOSIGNAL a connection the server has already dropped could end the whole test
    // program with SIGPIPE; here send just fails and the response stays empty.
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[65536];
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            // Running out of time throws away what has come so far, so a caller never takes half a
            // response for a whole one.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                response.clear();
                break;
            }
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < 0)
                response.clear();
            // 0 means the server has closed, which alone marks the end of the response; no length
            // header is looked at.
            if (n <= 0)
                break;
            response.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return response;
}

std::string game_server_query() { return std::string(details_query); }
