// Diagnostic lines on standard output (diag.cpp), and the process's way out.
#pragma once

#include <cstdint>

// Writes text to standard output exactly as given and flushes it. When standard
// output is the journal's stream, the text loses its CR bytes and ends with a
// line feed. Any thread; a text is never mixed with another thread's.
void diag_write(const char* text);
// Whether standard output is the journal's stream, as the host backend tells
// (POSIX: the stream that systemd names in JOURNAL_STREAM; Windows has none).
bool standard_output_is_journal();

// Lines that an outsider can cause as often as it likes. Each kind is written
// at most once in each second of clock_seconds(); the others are counted. Only
// the relay thread writes them.
constexpr int diag_no_entries = 0;       // no internal entries left
constexpr int diag_not_from_server = 1;  // received packet not from server
constexpr int diag_player_failed = 2;    // a player gone after a failed send or receive, and its return
constexpr int diag_take_failed = 3;      // the error of a take whose socket cannot be made
constexpr int diag_kind_count = 4;
void diag_write_limited(int kind, const char* text);
// Whether a line of kind may be written now, by whichever way it is written:
// true at most once in each second of clock_seconds(); false counts it as left out.
bool diag_line_allowed(int kind);
// Counts one line of kind as left out, unasked: one that goes with a line left out.
void diag_leave_out(int kind);
// How many lines of kind were left out since the process started; any thread.
std::uint64_t diag_left_out(int kind);
// Tests: the next line of every kind is written, whatever second it comes in.
void diag_forget_seconds();

// Flushes what is buffered and ends the process with code at once: no
// destructors run and no thread is waited for.
[[noreturn]] void process_exit(int code);
