// The console's lines: the operator window as lines for the front-ends without one (the
// terminal's standard error, the Windows service's log); the man page's CONSOLE has them.
// Here: the lock that keeps every line whole and in order, and the writing of lines.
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
