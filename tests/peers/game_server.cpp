#include "tests/peers/game_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

const std::string getchallenge(handshake_getchallenge);
const std::string connect_word(handshake_connect);
const std::string challenge_word(handshake_challenge);
const std::string accept_reply(handshake_accept);
const std::string split_reply(split_reply_head);

constexpr int tick_ms = 5;  // how often the thread looks at its stop flag and its schedule

std::uint64_t key_of(const sockaddr_in& sa)
{
    return (static_cast<std::uint64_t>(ntohl(sa.sin_addr.s_addr)) << 16) | ntohs(sa.sin_port);
}

sockaddr_in address_of(std::uint64_t key)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(static_cast<std::uint32_t>(key >> 16));
    sa.sin_port = htons(static_cast<std::uint16_t>(key & 0xFFFF));
    return sa;
}

}  // namespace

std::string in_game_datagram(std::uint32_t seq, const std::string& name)
{
    char head[4] = {static_cast<char>(seq & 0xFF), static_cast<char>((seq >> 8) & 0xFF),
                    static_cast<char>((seq >> 16) & 0xFF), static_cast<char>(seq >> 24)};
    return std::string(head, 4) + name;
}

bool is_connectionless(const char* data, int n)
{
    return n >= 4 &&
           (std::memcmp(data, handshake_accept.data(), 4) == 0 || std::memcmp(data, split_reply.data(), 4) == 0);
}

int bind_udp(const std::string& ip, std::uint16_t port, int receive_buffer)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receive_buffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

game_server::game_server(const std::string& ip, std::uint16_t port, int rate) : rate_(rate)
{
    fd_ = bind_udp(ip, port, 1 << 20);
    if (fd_ < 0)
        throw std::runtime_error("game_server cannot bind " + ip);
    thread_ = std::thread([this] { run(); });
}

game_server::~game_server()
{
    stopping_ = true;
    thread_.join();
    close(fd_);
}

session_counts game_server::counts_of(const std::string& name)
{
    std::lock_guard<std::mutex> hold(counts_lock_);
    auto it = counts_.find(name);
    return it == counts_.end() ? session_counts{} : it->second;
}

void game_server::run()
{
    auto period = std::chrono::microseconds(1000000 / rate_);
    auto next_send = clock_type::now() + period;
    char buf[game_server_max_datagram];
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, tick_ms) > 0) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n;
            while ((n = recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len)) >= 0) {
                handle(buf, static_cast<int>(n), key_of(from));
                len = sizeof from;
            }
        }
        // One send to every session per period; a late thread catches up.
        while (clock_type::now() >= next_send) {
            if (!quiet_)
                send_in_game();
            next_send += period;
        }
    }
}

void game_server::handle(const char* data, int n, std::uint64_t from)
{
    std::string got(data, static_cast<size_t>(n));
    if (got == getchallenge) {
        std::uint32_t challenge = static_cast<std::uint32_t>(from * 2654435761u) % 1000000;
        challenges_[from] = challenge;
        send_to(from, challenge_word + std::to_string(challenge));
    } else if (got.compare(0, connect_word.size(), connect_word) == 0) {
        // "connect <n> <name>": the challenge must be the one this sender was given.
        size_t space = got.find(' ', connect_word.size());
        auto it = challenges_.find(from);
        if (space == std::string::npos || it == challenges_.end() ||
            got.substr(connect_word.size(), space - connect_word.size()) != std::to_string(it->second))
            return;
        sessions_[from] = session{got.substr(space + 1)};
        challenges_.erase(it);
        send_to(from, accept_reply);
    } else if (is_connectionless(data, n)) {
        send_to(from, split_reply + "part 1 of 2");
        send_to(from, split_reply + "part 2 of 2");
        answers_++;
    } else {
        auto it = sessions_.find(from);
        if (it == sessions_.end() || n < 5) {
            strays_++;
            return;
        }
        it->second.heard = true;
        std::lock_guard<std::mutex> hold(counts_lock_);
        if (got.substr(4) == it->second.name)
            counts_[it->second.name].received++;
        else
            counts_[it->second.name].misrouted++;
    }
}

void game_server::send_to(std::uint64_t to, const std::string& data)
{
    sockaddr_in sa = address_of(to);
    sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

void game_server::send_in_game()
{
    for (auto& [to, s] : sessions_) {
        if (!s.heard)
            continue;
        send_to(to, in_game_datagram(s.next_seq++, s.name));
        std::lock_guard<std::mutex> hold(counts_lock_);
        counts_[s.name].sent++;
    }
}
