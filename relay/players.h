// Who is behind each internal port: one line when a player takes an entry and
// one when the entry is freed, so an operator can tell which remote player the
// game server sees at 27100 + i, how long it stayed and how much passed. Only
// entries taken and freed write lines, never a datagram.
#pragma once

#include "platform/platform.h"
#include "relay/entries.h"

#include <array>
#include <cstdint>

constexpr const char player_taken_format[] = "Player: %s via %s";
// <player> via <internal>, <why>, after <s> s, <in> in, <out> out
constexpr const char player_gone_format[] = "Player gone: %s via %s, %s, after %d s, %u in, %u out";
constexpr const char player_silent_format[] = "silent %d s";
constexpr const char receive_failed_text[] = "receive failed";
constexpr const char send_failed_text[] = "send failed";

// Each entry's figures since it was taken, which the front-end told of the
// take may read at any moment. They live beside the entries, not in them, so
// freeing an entry (a memset) never touches an atomic. Relay thread writes only.
extern std::array<player_figures, entry_count> entry_figures;

// Counts n more datagrams on one of an entry's figures: a load and a store,
// no system call and no locked instruction, as only the relay thread writes.
inline void count_datagrams(std::atomic<std::uint32_t>& figure, int n)
{
    figure.store(figure.load(std::memory_order_relaxed) + static_cast<std::uint32_t>(n), std::memory_order_relaxed);
}

// The longest gone line: two addresses, "silent -2147483648 s", "after
// -2147483648 s" and two counts of ten digits, about 140 characters.
constexpr int player_line_size = 192;

// Tells the front-end that entry index, as e holds it, has just been taken,
// and starts its figures.
void show_player_taken(int index, const internal_entry& e);
// The gone line of entry index, as e holds it before it is freed, for why.
void form_player_gone(int index, const internal_entry& e, const char* why, char (&line)[player_line_size]);
