// Resting ports. A port whose player's entry was freed less than 60 seconds
// ago goes only to that player: the game server may still hold the player's
// session there, for as long as the relay's own idle limit, and would give it
// to whoever took the port next. A caller's port rests 5 seconds for its
// caller: no session exists there, but an answer on its way must not reach a
// newcomer. Only the port is remembered, with whose it was; the entry's socket
// is closed when the entry is freed.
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

// The port of internal rests from now on for player, whose entry it was (a
// player's when players is set, else a caller's). A full table forgets its
// oldest caller's rest first, and a player's rest only for a player's; a
// caller's rest never replaces a player's, and is not kept when it finds none to replace.
void rest_port(const ipv4_address* player, const ipv4_address* internal, bool line_left_out, bool players);
// The rest of player, or null when no port rests for it: its newest player's
// rest, else its newest caller's.
port_rest* find_rest(const ipv4_address* player);
// Whether port (host order) rests for a player other than player.
bool rests_for_another(std::uint16_t port, const ipv4_address* player);
// Its player has the port again: it rests no more.
void end_rest(port_rest* rest);
// Clears every rest, as a new process starts without any (tests).
void clear_rests();
