/*
 * A single thread plays both ends: it sends a numbered ping from the player's socket and, until
 * the next is due, echoes what reaches the server's socket and logs what returns to the player. A
 * ping's number is its index in sent_at_, which is how an echo finds its ping. The vectors have no
 * lock, so gaps and unanswered must wait until stop has joined the thread, while sent and back
 * read atomics and work at any time.
 */
#include "tests/support/pinger.h"

#include "tests/support/udp.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using std::chrono::milliseconds;

namespace {

constexpr char ping_prefix[] = "ping ";

}  // namespace

pinger::pinger(std::string ip, int server) : ip_(std::move(ip)), server_(server), player_(udp_open(ip_, 0))
{
    thread_ = std::thread([this] { run(); });
}

void pinger::stop()
{
    // The thread uses player_ until it is joined, so the socket is closed only afterwards. On a
    // second call, as from the destructor, nothing is joinable and stopped_ keeps its first value.
    running_ = false;
    if (thread_.joinable()) {
        thread_.join();
        stopped_ = clock_type::now();
    }
    fd_close(player_);
    player_ = -1;
}

std::vector<milliseconds> pinger::gaps() const
{
    std::vector<milliseconds> all;
    clock_type::time_point last = started_;
    for (clock_type::time_point t : back_) {
        all.push_back(std::chrono::duration_cast<milliseconds>(t - last));
        last = t;
    }
    // The silence up to the stop counts too, so a relay that went dead shows up here. It also
    // means the list is never empty, which lets stop_and_tell read gaps()[0].
    all.push_back(std::chrono::duration_cast<milliseconds>(stopped_ - last));
    std::sort(all.rbegin(), all.rend());
    return all;
}

int pinger::unanswered(clock_type::time_point from, clock_type::time_point until, milliseconds tail) const
{
    std::vector<bool> answered(sent_at_.size(), false);
    for (size_t i = 0; i < back_.size(); i++)
        if (back_[i] < until && back_of_[i] >= 0 && static_cast<size_t>(back_of_[i]) < answered.size())
            answered[static_cast<size_t>(back_of_[i])] = true;
    int n = 0;
    // With from at 0, until at 1000 ms and a tail of 200 ms, a ping sent at 799 ms counts if
    // unanswered; one at 850 ms does not, since its echo may still be under way.
    for (size_t k = 0; k < sent_at_.size(); k++)
        n += sent_at_[k] >= from && sent_at_[k] < until - tail && !answered[k];
    return n;
}

int pinger::stop_and_tell(const char* what, clock_type::time_point from, clock_type::time_point until,
                          milliseconds tail)
{
    stop();
    int n = unanswered(from, until, tail);
    std::printf("%s for %lld ms: longest reply gap %lld ms; %d pings, %d echoes back, %d unanswered meanwhile\n", what,
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(until - from).count()),
                static_cast<long long>(gaps()[0].count()), sent(), back(), n);
    return n;
}

bool pinger::wait_back(int n, milliseconds bound) const
{
    auto end = clock_type::now() + bound;
    while (back() < n && clock_type::now() < end)
        std::this_thread::sleep_for(milliseconds(5));
    return back() >= n;
}

void pinger::run()
{
    char buf[2048];
    while (running_) {
        sent_at_.push_back(clock_type::now());
        udp_send(player_, ping_prefix + std::to_string(sent_.fetch_add(1)), ip_, 27015);
        auto next = clock_type::now() + milliseconds(10);
        for (auto left = next - clock_type::now(); left > milliseconds(0); left = next - clock_type::now()) {
            pollfd fds[2] = {{server_, POLLIN, 0}, {player_, POLLIN, 0}};
            // The cast cuts 0.4 ms down to 0, which would make poll return at once and the loop
            // spin; the added 1 prevents that.
            poll(fds, 2, static_cast<int>(std::chrono::duration_cast<milliseconds>(left).count()) + 1);
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n;
            while ((n = recvfrom(server_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len)) >
                   0) {
                if (std::string(buf, static_cast<size_t>(n)) != game_server_query())
                    sendto(server_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
                len = sizeof from;
            }
            while ((n = recv(player_, buf, sizeof buf - 1, MSG_DONTWAIT)) > 0) {
                buf[n] = '\0';
                std::string echo(buf, static_cast<size_t>(n));
                back_.push_back(clock_type::now());
                // The array's size includes the final zero, so 6 - 1 = 5 characters are skipped
                // and "ping 42" gives 42. Anything without the prefix is kept as -1: it counts as
                // an echo but answers no ping.
                back_of_.push_back(echo.rfind(ping_prefix, 0) == 0 ? std::atoi(buf + sizeof ping_prefix - 1) : -1);
                back_count_++;
            }
        }
    }
}
