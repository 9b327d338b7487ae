// A player that pings the relay every 10 ms, and a game server that echoes
// every datagram but the relay's query, on a thread of their own: how long
// the player went without an echo, and which pings an echo never answered.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

class pinger {
  public:
    using clock_type = std::chrono::steady_clock;

    // The player on ip, any port, pings the relay's ip:27015; server is the
    // game server's socket, which the pinger echoes from while it runs.
    pinger(std::string ip, int server);
    ~pinger() { stop(); }
    pinger(const pinger&) = delete;
    pinger& operator=(const pinger&) = delete;

    void stop();
    // After stop: the times without an echo, from the first ping to the stop,
    // longest first.
    std::vector<std::chrono::milliseconds> gaps() const;
    // After stop: how many of the pings sent in [from, until - tail) had no
    // echo back before until (tail: the time an echo takes at most).
    int unanswered(clock_type::time_point from, clock_type::time_point until, std::chrono::milliseconds tail) const;
    // Stops, and writes a line for the log: what was going on from from to
    // until, the longest reply gap and the counts; gives unanswered().
    int stop_and_tell(const char* what, clock_type::time_point from, clock_type::time_point until,
                      std::chrono::milliseconds tail);
    // Waits up to bound until n echoes have come back: whether they did.
    bool wait_back(int n, std::chrono::milliseconds bound) const;
    int sent() const { return sent_.load(); }
    int back() const { return back_count_.load(); }

  private:
    void run();

    std::string ip_;
    int server_;
    int player_;
    std::atomic<bool> running_{true};
    std::atomic<int> sent_{0};
    std::atomic<int> back_count_{0};
    clock_type::time_point started_ = clock_type::now();
    clock_type::time_point stopped_;
    // The thread's until stop: when each ping went, when each echo came and
    // which ping it answered.
    std::vector<clock_type::time_point> sent_at_;
    std::vector<clock_type::time_point> back_;
    std::vector<int> back_of_;
    std::thread thread_;
};
