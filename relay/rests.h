// Resting ports: a freed player's port goes only to that player for 60 s, as the game
// server may still hold the session there; a caller's rests 5 s for answers on their way.
#pragma once

#include "platform/net.h"

#include <cstdint>

constexpr int rest_count = 64;                   // ports resting at once
constexpr std::int32_t rest_seconds = 60;        // how long a player's freed port rests
constexpr std::int32_t caller_rest_seconds = 5;  // how long a caller's freed port rests

struct port_rest {
    ipv4_address player;  // whose the port was
    std::uint16_t port;   // host order; 0: the row holds no rest
    std::int32_t since;   // clock_seconds() when its entry was freed
    bool line_left_out;   // the entry's gone line was left out, so the player's back line is too
    bool players;         // a player's rest; false: a caller's
};

// The port of internal rests for player. A full table gives up its oldest caller's rest
// first; a caller's rest never replaces a player's.
void rest_port(const ipv4_address* player, const ipv4_address* internal, bool line_left_out, bool players);
// Player's newest rest, a player's before a caller's, or null.
port_rest* find_rest(const ipv4_address* player);
// Whether port (host order) rests for a player other than player.
bool rests_for_another(std::uint16_t port, const ipv4_address* player);
// Its player has the port again: it rests no more.
void end_rest(port_rest* rest);
// Clears every rest, as a new process starts without any (tests).
void clear_rests();
