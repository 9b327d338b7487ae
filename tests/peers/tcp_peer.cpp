/*
 * Plays a scripted TCP server on a thread of its own, so that a test can see what a client sends
 * and choose what it gets back. The constructor listens before it starts the thread, which then
 * takes connections one at a time: it reads the request, sends the reply whose place in the list
 * matches the connection's, and logs the exchange. Waits are cut into short ticks so that a stop
 * is noticed between them. The log is shared with the test's thread under a lock, and a connection
 * enters it only once it has been served.
 */
#include "tests/peers/tcp_peer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int tick_ms = 20;            // how often a waiting peer looks at its stop flag
constexpr int request_wait_ms = 3000;  // a request that has not ended by then is taken as it is
constexpr int hold_limit_ms = 60000;   // no test holds a connection longer

bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// A length of 0 is complete at once, before anything is read.
bool request_complete(const std::string& got, std::size_t length)
{
    if (length == up_to_blank_line)
        return got.find("\r\n\r\n") != std::string::npos;
    return got.size() >= length;
}

}  // namespace

std::string loopback(int n) { return "127.0.0." + std::to_string(n); }

tcp_peer::tcp_peer(const char* ip, std::uint16_t port, std::vector<peer_reply> replies, std::size_t request_length)
    : replies_(std::move(replies)), request_length_(request_length)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, ip, &sa.sin_addr);
    socklen_t len = sizeof sa;
    // With port 0 the system picks one, and getsockname puts it in sa for port_.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || listen(listener_, 8) < 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) < 0) {
        close(listener_);
        throw std::runtime_error(std::string("tcp_peer cannot listen on ") + ip);
    }
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { run(); });
}

tcp_peer::~tcp_peer()
{
    // The thread polls and accepts on listener_, so it is joined before the descriptor is closed.
    stop();
    close(listener_);
}

void tcp_peer::stop()
{
    stopping_ = true;
    // A second call, such as the destructor's after a test's own, finds nothing to join.
    if (thread_.joinable())
        thread_.join();
}

std::vector<peer_connection> tcp_peer::connections()
{
    std::lock_guard<std::mutex> hold(log_lock_);
    return log_;
}

void tcp_peer::run()
{
    std::size_t served = 0;
    while (!stopping_) {
        if (!readable(listener_, tick_ms))
            continue;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        accepted_++;
        // Connections past the end of the list have their request read and logged, then are closed
        // unanswered.
        serve(fd, served < replies_.size() ? &replies_[served] : nullptr);
        served++;
        close(fd);
    }
}

void tcp_peer::serve(int fd, const peer_reply* reply)
{
    peer_connection c;
    char buf[4096];
    for (int waited = 0; !request_complete(c.request, request_length_) && waited < request_wait_ms;) {
        if (!readable(fd, tick_ms)) {
            // Only quiet ticks count, so 150 of them end the wait; arriving data adds nothing.
            waited += tick_ms;
            continue;
        }
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        c.request.append(buf, static_cast<std::size_t>(n));
    }
    if (reply) {
        for (std::size_t i = 0; i < reply->pieces.size(); i++) {
            if (i > 0 && !pause(reply->pause_ms))
                break;
            const std::string& piece = reply->pieces[i];
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the process.
            if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0)
                break;
        }
        // Holding on: whatever else arrives is read and dropped until the close.
        for (int held = 0; !reply->close_after && held < hold_limit_ms; held += tick_ms) {
            // Read before looking, so that a close which came before stop() is still seen.
            bool stop_now = stopping_;
            if (readable(fd, stop_now ? 0 : tick_ms)) {
                if (recv(fd, buf, sizeof buf, 0) <= 0) {
                    c.closed_by_other = true;
                    break;
                }
            } else if (stop_now) {
                break;
            }
        }
    }
    std::lock_guard<std::mutex> hold(log_lock_);
    log_.push_back(c);
}

bool tcp_peer::pause(int ms)
{
    for (int slept = 0; slept < ms; slept += tick_ms) {
        if (stopping_)
            return false;
        // The last sleep is cut to fit: 50 ms goes as 20, 20 and 10.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms - slept < tick_ms ? ms - slept : tick_ms));
    }
    return !stopping_;
}
