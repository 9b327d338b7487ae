// What a take hands over beside its line, for a front-end that lists the players.
#pragma once

#include <atomic>
#include <cstdint>

// Written by the relay thread alone, read by the front-end at any moment; the entry's until it is gone.
struct player_figures {
    std::atomic<std::int32_t> taken_time;  // clock_seconds() when the entry was taken
    std::atomic<std::uint32_t> in;         // datagrams from the player to the game server
    std::atomic<std::uint32_t> out;        // datagrams from the game server to the player
};

// "after <age> s, <in> in, <out> out" into buf (in and out 0 when figures is null): how a gone line
// and the console's listing end. The caller reads the clock, as common/ reaches no host.
void form_player_figures(const player_figures* figures, std::int32_t age, char* buf, int size);
// Room for the longest: "after -2147483648 s, 4294967295 in, 4294967295 out".
constexpr int player_figures_size = 56;
