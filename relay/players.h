// The player lines: who is behind each internal port, how long and how much passed.
#pragma once

#include "common/failed_call.h"
#include "common/player_figures.h"
#include "platform/net.h"

#include <cstdint>

// A take's line: its prefix (common/line_prefixes.h), then <player> via <internal>.
constexpr const char player_pair_format[] = "%s%s via %s";
// <player> via <internal>, <why>, then the figures (after <s> s, <in> in, <out> out)
constexpr const char player_gone_format[] = "Player gone: %s via %s, %s, %s";
constexpr const char player_silent_format[] = "silent %d s";
constexpr const char receive_failed_text[] = "receive failed";

// The longest gone line is about 140 characters.
constexpr int player_line_size = 192;

// Starts an entry's figures at taken_time.
void start_figures(player_figures& figures, std::int32_t taken_time);
// Tells the front-end that entry index is a player's, with its line unless written is false.
void show_player_taken(int index, const ipv4_address* player, const ipv4_address* internal,
                       const player_figures& figures, const char* prefix, bool written);
// The gone line of an entry, formed for why before the entry is freed.
void form_player_gone(const ipv4_address* player, const ipv4_address* internal, const player_figures& figures,
                      const char* why, char (&line)[player_line_size]);
