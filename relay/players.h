// Who is behind each internal port: one line when a player takes an entry and
// one when the entry is freed, so an operator can tell which remote player the
// game server sees at 27100 + i, how long it stayed and how much passed. Only
// entries taken and freed write lines, never a datagram.
#pragma once

#include "platform/net.h"
#include "platform/window.h"

#include <cstdint>

constexpr const char player_taken_format[] = "Player: %s via %s";
// A player back on its own resting port: no new take, which a filter would count.
constexpr const char player_back_format[] = "Player back: %s via %s";
// An entry taken back after a restart: no take, so no filter that counts takes counts it.
constexpr const char player_kept_format[] = "Player kept: %s via %s";
// <player> via <internal>, <why>, after <s> s, <in> in, <out> out
constexpr const char player_gone_format[] = "Player gone: %s via %s, %s, after %d s, %u in, %u out";
constexpr const char player_silent_format[] = "silent %d s";
constexpr const char receive_failed_text[] = "receive failed";
constexpr const char send_failed_text[] = "send failed";

// The longest gone line: two addresses, "silent -2147483648 s", "after
// -2147483648 s" and two counts of ten digits, about 140 characters.
constexpr int player_line_size = 192;

// Starts the figures of entry index, taken at taken_time by player on its
// internal address, and tells the front-end with the line of line_format
// (player_taken_format, player_back_format or player_kept_format), or lists
// it without a line when written is false.
void show_player_taken(int index, const ipv4_address* player, const ipv4_address* internal, std::int32_t taken_time,
                       player_figures& figures, const char* line_format, bool written);
// The gone line of an entry, formed for why before the entry is freed.
void form_player_gone(const ipv4_address* player, const ipv4_address* internal, const player_figures& figures,
                      const char* why, char (&line)[player_line_size]);
