// A game-server stand-in that speaks a join handshake and in-game traffic; it links
// nothing of the relay, so that the bench builds it too.
//
// Connectionless datagrams begin FF FF FF FF, both ways:
//   client: "getchallenge"              server: "challenge <n>"
//   client: "connect <n> <name>"        server: "accept" (the session of <name> starts)
//   client: anything else (a query)     server: the answer in two parts, each
//                                       FE FF FF FF, as a long reply is split
// In-game datagrams, both ways, once a session has started:
//   offset 0  4 bytes  sequence number, little-endian, from 1
//   offset 4  n bytes  the player's name, as its connect gave it
// Each session gets rate in-game datagrams a second from its first on; one from a sender
// without a session is counted and dropped.
#pragma once

#include "relay/watch.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// The handshake's texts, and the relay's own query (a server browser sends the
// same); octal escapes, as a hex escape would take in the letters after it.
constexpr std::string_view handshake_getchallenge = "\377\377\377\377getchallenge";
constexpr std::string_view handshake_challenge = "\377\377\377\377challenge ";
constexpr std::string_view handshake_connect = "\377\377\377\377connect ";
constexpr std::string_view handshake_accept = "\377\377\377\377accept";
constexpr std::string_view split_reply_head = "\376\377\377\377";
constexpr std::string_view details_query{server_query.data(), server_query.size()};

// What one session's two directions counted, by the stand-in's side.
struct session_counts {
    long sent = 0;       // in-game datagrams sent to the session
    long received = 0;   // in-game datagrams from it that carried its name
    long misrouted = 0;  // in-game datagrams from its address that named another player
};

constexpr int game_server_max_datagram = 2048;

class game_server {
  public:
    // Binds ip:port; throws when it cannot.
    game_server(const std::string& ip, std::uint16_t port, int rate);
    ~game_server();
    game_server(const game_server&) = delete;
    game_server& operator=(const game_server&) = delete;

    // Starts or stops sending in-game datagrams (stopped, the counts settle);
    // it answers all the same.
    void set_sending(bool on) { quiet_ = !on; }
    // The counts of the session that connected under name (zero when none did).
    session_counts counts_of(const std::string& name);
    // In-game datagrams from senders with no session.
    long strays() const { return strays_.load(); }
    // Queries answered.
    long answers() const { return answers_.load(); }

  private:
    struct session {
        std::string name;
        std::uint32_t next_seq = 1;
        bool heard = false;  // its player has sent an in-game datagram
    };
    void run();
    void handle(const char* data, int n, std::uint64_t from);
    void send_to(std::uint64_t to, const std::string& data);
    void send_in_game();

    int fd_ = -1;
    int rate_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> quiet_{false};
    std::atomic<long> strays_{0};
    std::atomic<long> answers_{0};
    std::map<std::uint64_t, std::uint32_t> challenges_;  // by sender: the challenge it was given
    std::map<std::uint64_t, session> sessions_;          // by sender (address and port)
    std::mutex counts_lock_;
    std::map<std::string, session_counts> counts_;  // by player name
    std::thread thread_;
};

// A UDP socket bound to ip:port (port 0: any), with a receive buffer of
// receive_buffer bytes when that is not 0. -1 on failure.
int bind_udp(const std::string& ip, std::uint16_t port, int receive_buffer = 0);
// The in-game datagram with sequence number seq for the player name.
std::string in_game_datagram(std::uint32_t seq, const std::string& name);
// Whether a datagram is connectionless (FF FF FF FF or FE FF FF FF first).
bool is_connectionless(const char* data, int n);
