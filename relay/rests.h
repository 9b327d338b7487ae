// Resting ports. A port whose entry was freed less than 60 seconds ago goes
// only to the player that had it: the game server may still hold that
// player's session there, for as long as the relay's own idle limit, and would
// give it to whoever took the port next. Only the port is remembered, with
// whose it was; the entry's socket is closed when the entry is freed.
#pragma once

#include "platform/net.h"

#include <cstdint>

constexpr int rest_count = 64;             // ports resting at once; when full, the oldest rest is forgotten
constexpr std::int32_t rest_seconds = 60;  // how long a freed port rests

struct port_rest {
    ipv4_address player;  // whose the port was
    std::uint16_t port;   // host order; 0: the row holds no rest
    std::int32_t since;   // clock_seconds() when its entry was freed
    bool line_left_out;   // the entry's gone line was left out, so the player's back line is too
};

// The port of internal rests for player from now on.
void rest_port(const ipv4_address* player, const ipv4_address* internal, bool line_left_out);
// The newest rest of player, or null when no port rests for it.
port_rest* find_rest(const ipv4_address* player);
// Whether port (host order) rests for a player other than player.
bool rests_for_another(std::uint16_t port, const ipv4_address* player);
// Its player has the port again: it rests no more.
void end_rest(port_rest* rest);
// Forgets every rest, as a new process starts without any (tests).
void forget_rests();
