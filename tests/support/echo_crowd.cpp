#include "tests/support/echo_crowd.h"

#include "tests/support/udp.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using std::chrono::milliseconds;
using clock_type = std::chrono::steady_clock;

namespace {

// "player <k> <sequence>": in-game for the relay (at least 5 bytes, no
// connectionless header), so every entry becomes a player's at its first echo.
constexpr char datagram_prefix[] = "player ";

int player_of(const char* data, ssize_t n)
{
    std::string text(data, static_cast<size_t>(n));
    if (text.rfind(datagram_prefix, 0) != 0)
        return -1;
    return std::atoi(text.c_str() + sizeof datagram_prefix - 1);
}

}  // namespace

echo_crowd::echo_crowd(std::string ip, int external_port, int server, int count, milliseconds interval)
    : ip_(std::move(ip)), external_port_(external_port), server_(server), count_(count), interval_(interval),
      ports_(static_cast<size_t>(count)), back_since_mark_(static_cast<size_t>(count), 0)
{
    for (int k = 0; k < count; k++) {
        int p = udp_open(ip_, 0);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(p, reinterpret_cast<sockaddr*>(&a), &len);
        players_.push_back(p);
        names_.push_back(ip_ + ":" + std::to_string(ntohs(a.sin_port)));
    }
    thread_ = std::thread([this] { run(); });
}

void echo_crowd::stop(milliseconds settle)
{
    if (!thread_.joinable())
        return;
    draining_ = true;
    std::this_thread::sleep_for(settle);
    running_ = false;
    thread_.join();
    for (int& p : players_) {
        fd_close(p);
        p = -1;
    }
}

void echo_crowd::mark()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::fill(back_since_mark_.begin(), back_since_mark_.end(), 0);
}

bool echo_crowd::wait_all_back(milliseconds bound)
{
    auto end = clock_type::now() + bound;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (std::all_of(back_since_mark_.begin(), back_since_mark_.end(), [](int n) { return n > 0; }))
                return true;
        }
        if (clock_type::now() >= end)
            return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

std::vector<int> echo_crowd::ports_of(int k)
{
    std::lock_guard<std::mutex> hold(lock_);
    return ports_[static_cast<size_t>(k)];
}

milliseconds echo_crowd::longest_gap()
{
    std::lock_guard<std::mutex> hold(lock_);
    return longest_gap_;
}

// The game server's side: each datagram of a player back to where it came from.
void echo_crowd::take_server_datagrams()
{
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n;
    while ((n = recvfrom(server_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len)) > 0) {
        int k = player_of(buf, n);
        if (k >= 0 && k < count_) {
            std::lock_guard<std::mutex> hold(lock_);
            std::vector<int>& seen = ports_[static_cast<size_t>(k)];
            int port = ntohs(from.sin_port);
            if (std::find(seen.begin(), seen.end(), port) == seen.end())
                seen.push_back(port);
            sendto(server_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
        len = sizeof from;
    }
}

void echo_crowd::take_echoes(int k)
{
    char buf[2048];
    while (recv(players_[static_cast<size_t>(k)], buf, sizeof buf, MSG_DONTWAIT) > 0) {
        back_++;
        std::lock_guard<std::mutex> hold(lock_);
        back_since_mark_[static_cast<size_t>(k)]++;
        auto now = clock_type::now();
        if (last_back_ != clock_type::time_point{})
            longest_gap_ = std::max(longest_gap_, std::chrono::duration_cast<milliseconds>(now - last_back_));
        last_back_ = now;
    }
}

void echo_crowd::run()
{
    std::vector<pollfd> fds;
    fds.push_back({server_, POLLIN, 0});
    for (int p : players_)
        fds.push_back({p, POLLIN, 0});
    for (long sequence = 0; running_; sequence++) {
        for (int turn = 0; turn < count_ && !draining_; turn++) {
            int k = reversed_ ? count_ - 1 - turn : turn;
            udp_send(players_[static_cast<size_t>(k)],
                     datagram_prefix + std::to_string(k) + " " + std::to_string(sequence), ip_,
                     static_cast<std::uint16_t>(external_port_));
            sent_++;
        }
        auto next = clock_type::now() + interval_;
        for (auto left = next - clock_type::now(); left > milliseconds(0) && running_;
             left = next - clock_type::now()) {
            poll(fds.data(), fds.size(), static_cast<int>(std::chrono::duration_cast<milliseconds>(left).count()) + 1);
            take_server_datagrams();
            for (int k = 0; k < count_; k++)
                take_echoes(k);
        }
    }
}
