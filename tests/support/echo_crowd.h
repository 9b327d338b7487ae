// Players that send through the relay at a steady rate, one datagram each in
// turn, and a game server that echoes every datagram but the relay's query,
// on a thread of their own: which internal ports the game server saw each
// player from, and how many datagrams never came back.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class echo_crowd {
  public:
    // count players on ip (each on a port of its own) send to the relay's
    // ip:external_port every interval; server is the game server's socket.
    echo_crowd(std::string ip, int external_port, int server, int count, std::chrono::milliseconds interval);
    ~echo_crowd() { stop(); }
    echo_crowd(const echo_crowd&) = delete;
    echo_crowd& operator=(const echo_crowd&) = delete;

    // From now on the players take their turns in the other order.
    void reverse() { reversed_ = !reversed_.load(); }
    // Stops sending, takes the echoes still on their way for settle, and ends the thread.
    void stop(std::chrono::milliseconds settle = std::chrono::milliseconds(1000));
    // Waits up to bound until every player has had an echo since mark(): whether they have.
    bool wait_all_back(std::chrono::milliseconds bound);
    // Starts counting every player's echoes afresh, for wait_all_back.
    void mark();

    int count() const { return count_; }
    // "a.b.c.d:port" of player k.
    const std::string& player(int k) const { return names_[static_cast<size_t>(k)]; }
    // The internal ports the game server saw player k from, each once, in the order first seen.
    std::vector<int> ports_of(int k);
    int sent() const { return sent_.load(); }
    int back() const { return back_.load(); }
    // The longest time without any echo, from the first echo on.
    std::chrono::milliseconds longest_gap();

  private:
    void run();
    void take_server_datagrams();
    void take_echoes(int k);

    std::string ip_;
    int external_port_;
    int server_;
    int count_;
    std::chrono::milliseconds interval_;
    std::vector<int> players_;
    std::vector<std::string> names_;
    std::atomic<bool> running_{true};
    std::atomic<bool> draining_{false};  // no more sends
    std::atomic<bool> reversed_{false};
    std::atomic<int> sent_{0};
    std::atomic<int> back_{0};
    std::mutex lock_;  // what follows
    std::vector<std::vector<int>> ports_;
    std::vector<int> back_since_mark_;
    std::chrono::steady_clock::time_point last_back_{};
    std::chrono::milliseconds longest_gap_{0};
    std::thread thread_;
};
