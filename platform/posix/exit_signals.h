// SIGINT and SIGTERM as the Exit button, and SIGHUP for the console, for the
// front-ends on POSIX hosts.
#pragma once

// What the handlers write into the pipe: one byte per signal caught.
constexpr char exit_signal_byte = 'x';    // SIGINT, SIGTERM
constexpr char reload_signal_byte = 'h';  // SIGHUP

// SIGINT and SIGTERM make the returned descriptor readable, so that the dialog loop presses
// Exit on its own thread; -1 leaves them their default. Called first thing by the entry.
int catch_exit_signals();
// Catches SIGHUP as well, into the same pipe, so it no longer ends the process:
// the console writes its fields again for it.
void catch_reload_signal();
// Whether SIGINT or SIGTERM has been caught since catch_exit_signals: one that
// came while start-up still ran is an Exit too, even when start-up then ends
// by itself (the host's address unknown).
bool exit_signal_caught();
