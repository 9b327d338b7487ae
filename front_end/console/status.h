// The status block (`status`, SIGHUP, PARAMCHANGE), and the players it lists.
#pragma once

#include "common/caller_counts.h"
#include "common/diag_limit.h"
#include "common/player_figures.h"
#include "platform/window.h"

void console_player_taken(window_handle w, int index, const char* line, const player_figures* figures);
// A take whose line was left out: listed by status, and no line.
void console_player_listed(window_handle w, int index, const char* line, const player_figures* figures);
void console_player_gone(window_handle w, int index, const char* line);

// The game server's last datagram, for the block and STATUS=.
void console_server_heard(window_handle w, bool heard, std::int32_t when);
constexpr const char server_heard_format[] = "%d s ago";
constexpr const char server_never_heard[] = "never";

// The block in one write; asked before the fields are set, it waits until they are, so it
// never shows the template's placeholders.
void console_write_status();

// The relay's limits whose left-out lines the block counts; a null one counts none.
struct left_out_limits {
    const diag_limit* no_entries;       // "<a> no-entries lines"
    const diag_limit* not_from_server;  // "<b> not-from-server lines"
    const diag_limit* failures[2];      // "<c> failure lines": their sum
};
extern left_out_limits console_left_out;
// The relay's callers' figures ("Callers: ..."); null counts none.
extern const caller_counts* console_callers;
