// A TCP stand-in for the outside peers of the announcement: the web host that
// serves the info page (port 80) and the master server (any port).
//
// One connection after another: the request read, the reply sent piece by piece, then a
// close or a hold; its destructor joins its thread, so that it never outlives its test.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct peer_reply {
    std::vector<std::string> pieces;  // one send each
    int pause_ms = 0;                 // before each piece after the first
    bool close_after = true;          // false: hold until the other side closes
};

struct peer_connection {
    std::string request;           // the bytes read before the reply
    bool closed_by_other = false;  // the other side closed while we held on
};

constexpr std::size_t up_to_blank_line = 0;  // a request ends with "\r\n\r\n"

class tcp_peer {
  public:
    // Listens on ip:port (port 0: the host picks one). Connections past the
    // replies are read and closed without a reply.
    tcp_peer(const char* ip, std::uint16_t port, std::vector<peer_reply> replies,
             std::size_t request_length = up_to_blank_line);
    ~tcp_peer();
    tcp_peer(const tcp_peer&) = delete;
    tcp_peer& operator=(const tcp_peer&) = delete;

    std::uint16_t port() const { return port_; }
    // Stops taking connections and waits for the thread; the log is final after it.
    void stop();
    std::vector<peer_connection> connections();
    // How many connections it has taken so far, the one it serves included.
    int accepted() const { return accepted_.load(); }

  private:
    void run();
    void serve(int fd, const peer_reply* reply);
    bool pause(int ms);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<peer_reply> replies_;
    std::size_t request_length_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex log_lock_;
    std::vector<peer_connection> log_;
    std::thread thread_;
};

// The loopback address 127.0.0.<n> as text.
std::string loopback(int n);
