// The status block: every field and button again, the priority, the lines
// left out, the callers and one "Listed: ..." line for each player, which the console
// writes for `status` and SIGHUP and the service for its PARAMCHANGE. Here
// too: the players it lists, as the relay tells of their takes.
#pragma once

#include "common/caller_counts.h"
#include "common/diag_limit.h"
#include "common/player_figures.h"
#include "platform/window.h"

void console_player_taken(window_handle w, int index, const char* line, const player_figures* figures);
// A take whose line was left out: listed by status, and no line.
void console_player_listed(window_handle w, int index, const char* line, const player_figures* figures);
void console_player_gone(window_handle w, int index, const char* line);

// The game server's last datagram (window.h: server_heard): kept for the
// block and STATUS=.
void console_server_heard(window_handle w, bool heard, std::int32_t when);
constexpr const char server_heard_format[] = "%d s ago";
constexpr const char server_never_heard[] = "never";

// The block, in one write. Asked before the first run has set the fields and
// buttons, when they would show the template's placeholders (0.0.0.0:0, Start
// and Stop both enabled), it is written once they are set.
void console_write_status();

// The limits whose lines left out the block counts (common/diag_limit.h), which
// the relay keeps: given by the process's start-up; a null one counts none.
struct left_out_limits {
    const diag_limit* no_entries;       // "<a> no-entries lines"
    const diag_limit* not_from_server;  // "<b> not-from-server lines"
    const diag_limit* failures[2];      // "<c> failure lines": their sum
};
extern left_out_limits console_left_out;
// The relay's callers' figures ("Callers: ..."), given by the process's
// start-up; null counts none.
extern const caller_counts* console_callers;
