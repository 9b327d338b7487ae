// SIGINT and SIGTERM as the Exit button, and SIGHUP for the console, for the
// front-ends on POSIX hosts.
#pragma once

// What the handlers write into the pipe: one byte per signal caught.
constexpr char exit_signal_byte = 'x';    // SIGINT, SIGTERM
constexpr char reload_signal_byte = 'h';  // SIGHUP

// Catches SIGINT and SIGTERM from now on: each one makes the returned file
// descriptor readable, so the dialog loop can press Exit on its own thread. -1
// when the pipe cannot be made (the signals then keep their default action).
// The process entry calls it first thing, so a signal in the first moments is
// an Exit too; later calls give the same descriptor.
int catch_exit_signals();
// Catches SIGHUP as well, into the same pipe, so it no longer ends the process:
// the console writes its fields again for it.
void catch_reload_signal();
// Whether SIGINT or SIGTERM has been caught since catch_exit_signals: one that
// came while start-up still ran is an Exit too, even when start-up then ends
// by itself (the host's address unknown).
bool exit_signal_caught();
