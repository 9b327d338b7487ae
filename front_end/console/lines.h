// The console's lines: the operator window as lines, for the front-ends that
// have no window. The console on POSIX hosts (terminal.cpp) writes them to
// standard error and takes the buttons as lines on standard input; the Windows
// service (win32/service_front_end.cpp) writes them to its log. Each makes its
// table of window operations with console_lines_backend (backend.h), with its
// own run_dialog and end_dialog, and gives the few things that differ (host.h).
//
//   out (stderr)  "<label> <text>" for every change of a field or a button (a
//                 field's line that repeats its previous one is left out,
//                 fields.cpp), "<caption>: <text>" for a message box, which
//                 does not wait,
//                 and after an error box or a failed announcement a
//                 "Cause: ..." line in plain words (causes.cpp),
//                 "Player: ...", "Player back: ..." and "Player gone: ..." as
//                 entries are taken, taken back and freed,
//                 "Player kept: ..." for each taken back after a restart,
//                 "Priority: nice <n> (-20 was refused)" once
//   in (stdin)    "start", "stop", "exit"; "status" writes every field again,
//                 the priority, the lines left out and the players (status.cpp);
//                 any other line writes the commands
//   signals       SIGINT and SIGTERM act as "exit"; SIGHUP as "status"
//
// Under a service manager the fields, the priority and the last error also go
// to it in one line (systemd's STATUS=, service_status.cpp), and the first
// run's bound external socket tells it that the relay is ready.
//
// Any thread may call the operations: one lock keeps every line whole and in
// order. Here: that lock and the writing of lines, which every file of the
// console's lines shares.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>

// Keeps every line whole and in order, whichever thread writes it, and
// guards what the lines remember for status and STATUS=.
extern std::mutex console_lock;

constexpr const char priority_label[] = "Priority:";
constexpr const char server_heard_label[] = "Game server heard:";  // the block's line and STATUS='s

// Adds "<a> <b>\n" to buf at *len ("<b>\n" when a is empty), cut to fit.
void add_line(char* buf, std::size_t size, std::size_t* len, const char* a, const char* b);
// Appends formatted text at *len, cut to fit.
template <typename... Args> void append(char* buf, std::size_t size, std::size_t* len, const char* format, Args... args)
{
    if (*len >= size)
        return;
    int n = std::snprintf(buf + *len, size - *len, format, args...);
    if (n < 0)
        return;
    *len = static_cast<std::size_t>(n) >= size - *len ? size - 1 : *len + static_cast<std::size_t>(n);
}
// One whole line "<a> <b>" ("<b>" when a is empty) with one write, so lines
// never interleave. The caller holds console_lock.
void write_line_locked(const char* a, const char* b);
// The same, taking the lock.
void console_write_line(const char* a, const char* b);
