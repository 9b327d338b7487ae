// The callers' figures since the process started, for the console's status block and the metrics
// (an entry is a caller's until the game server sends it an in-game datagram, then a player's).
#pragma once

#include <atomic>
#include <cstdint>

// Written by the relay thread alone, read at any moment.
struct caller_counts {
    std::atomic<std::uint32_t> now;         // entries in use by callers at this moment
    std::atomic<std::uint64_t> taken;       // callers' takes: every new sender's entry
    std::atomic<std::uint64_t> taken_over;  // callers' entries that went to a newcomer
    std::atomic<std::uint64_t> refused;     // new senders' datagrams dropped for want of an entry
    std::atomic<std::uint64_t> confirmed;   // callers' entries that became players'
};
