// The lines an outsider can cause as often as it likes: each kind once a second at most.
#pragma once

#include "common/diag_limit.h"

extern diag_limit no_entries_lines;       // no internal entries left
extern diag_limit not_from_server_lines;  // received packet not from server
extern diag_limit player_failed_lines;    // a player gone after a failed send or receive, and its return
extern diag_limit take_failed_lines;      // the error of a take whose socket cannot be made

// Writes text (platform/diag.h) when a line of limit's kind is allowed now.
void diag_write_limited(diag_limit& limit, const char* text);

// Tests: the next line of every kind is written, whatever second it comes in.
void clear_line_seconds();
