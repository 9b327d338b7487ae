// Who is behind each internal port: one line when an entry becomes a player's
// and one when that entry is freed, so an operator can tell which remote player
// the game server holds a session for at 27100 + i, how long it stayed and how
// much passed. Only players' entries write lines, never a datagram nor a caller.
#pragma once

#include "common/player_figures.h"
#include "platform/net.h"

#include <cstdint>

// A take's line: its prefix (platform/window.h: a take, a player back on its
// own resting port or an entry kept across a restart), then <player> via
// <internal>.
constexpr const char player_pair_format[] = "%s%s via %s";
// <player> via <internal>, <why>, then the figures (after <s> s, <in> in, <out> out)
constexpr const char player_gone_format[] = "Player gone: %s via %s, %s, %s";
constexpr const char player_silent_format[] = "silent %d s";
constexpr const char receive_failed_text[] = "receive failed";
constexpr const char send_failed_text[] = "send failed";

// The longest gone line: two addresses, "silent -2147483648 s", "after
// -2147483648 s" and two counts of ten digits, about 140 characters.
constexpr int player_line_size = 192;

// Starts an entry's figures, taken at taken_time: a caller's take, and an
// entry kept across a restart.
void start_figures(player_figures& figures, std::int32_t taken_time);
// Tells the front-end that entry index is a player's, with the line that
// begins with prefix (player_taken_prefix, player_back_prefix or
// player_kept_prefix) and names player on its internal address, or lists it
// without a line when written is false. Its figures count on from its take.
void show_player_taken(int index, const ipv4_address* player, const ipv4_address* internal,
                       const player_figures& figures, const char* prefix, bool written);
// The gone line of an entry, formed for why before the entry is freed.
void form_player_gone(const ipv4_address* player, const ipv4_address* internal, const player_figures& figures,
                      const char* why, char (&line)[player_line_size]);
