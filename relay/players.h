// Who is behind each internal port: one line when a player takes an entry and
// one when the entry is freed, so an operator can tell which remote player the
// game server sees at 27100 + i. Only entries taken and freed write lines,
// never a datagram.
#pragma once

#include <cstdint>

constexpr const char player_taken_format[] = "Player: %s via %s";
constexpr const char player_silent_format[] = "Player gone: %s via %s, silent %d s";
constexpr const char player_failed_format[] = "Player gone: %s via %s, %s";
constexpr const char receive_failed_text[] = "receive failed";
constexpr const char send_failed_text[] = "send failed";

// Tells the front-end that entry index has just been taken.
void show_player_taken(int index);
// Frees entry index after the sweep found it silent for silent_seconds.
void free_silent_player(int index, std::int32_t silent_seconds);
// Frees entry index after a failed receive or send (failure: one of the texts above).
void free_failed_player(int index, const char* failure);
// The run has ended: its players go without lines.
void forget_players();
