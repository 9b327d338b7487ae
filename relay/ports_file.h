// The ports file: where a Windows service keeps its players' internal ports
// for a crash, which no holder outlives (relay/ports_text.h is its text). The
// relay thread hands the metrics writer (relay/metrics.h) a copy of its
// players' entries and resting ports, at most once a second and never
// waiting; the writer writes the file when the copy has changed, at most once
// a second, and at least every 10 s, so that a file left by a crash is at most
// 10 s old. A process's first run that gets no sockets handed over reads it
// back, when it was written less than 60 s ago: each player in it finds its
// old port resting for it, and takes it back when it comes again
// ("Player back:"), as within a process.
//
// Its age is judged on the wall clock: it counts on across processes and
// reboots, where the host's tick count starts again at each boot and would let
// a file from before a reboot pass for a young one. A step of the wall clock
// misjudges the age by the step: a file from the future is not read, and one
// that seems younger than it is keeps its ports resting at most 60 s longer.
#pragma once

#include <cstdint>

constexpr std::int32_t ports_change_seconds = 1;    // a change is written at most once a second
constexpr std::int32_t ports_refresh_seconds = 10;  // the file is written at least this often

// Takes name (null or "": none, as on Linux, where the service manager's store
// keeps the sockets themselves) for the writes and the read to come. Called at
// the process's start, before the writer and the relay thread (or by a test
// where neither runs).
void aim_ports_file(const char* name);
bool ports_file_aimed();

// The relay thread, once a pass: hands the writer a copy of the players'
// entries and rests when a second has passed since its last and they have
// changed. A writer that is copying it meanwhile holds it for a few
// microseconds: the copy then waits for a later pass.
void publish_ports();

// The writer thread, once a second: writes the file (file_write_whole) when
// the relay thread's copy has changed and a second has passed since the last
// write, or 10 s have; not before the first run's set-up has read the file.
// 1 when written, 0 when not due (or no file), -1 when the write failed: the
// next call tries again.
int write_ports_when_due();

// At a run's set-up, once the service manager (or a holder) has handed over
// what it kept: the first run of the process that got nothing (handed_over false)
// gives back the ports that the file names (relay/ports_text.h), as resting
// ports; from then on the writer may write it.
void resume_ports(bool handed_over);
