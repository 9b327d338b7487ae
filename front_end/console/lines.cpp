// The writing of the console's lines.
#include "front_end/console/lines.h"

#include "front_end/console/host.h"

// A line is formed in a local buffer and handed to console_write in one call; the lock is not
// recursive, so a thread holding it must use write_line_locked, not console_write_line.
std::mutex console_lock;

void add_line(char* buf, std::size_t size, std::size_t* len, const char* a, const char* b)
{
    if (*len >= size)
        return;
    int n = std::snprintf(buf + *len, size - *len, "%s%s%s\n", a, *a != '\0' ? " " : "", b);
    if (n < 0)
        return;
    if (static_cast<std::size_t>(n) >= size - *len) {
        *len = size;
        // The newline replaces snprintf's NUL: a cut buffer is full, unterminated and still
        // LF-ended, and *len == size makes later calls add nothing.
        buf[size - 1] = '\n';
        return;
    }
    *len += static_cast<std::size_t>(n);
}

void write_line_locked(const char* a, const char* b)
{
    char line[1100];
    std::size_t len = 0;
    add_line(line, sizeof line, &len, a, b);
    console_write(line, len);
}

void console_write_line(const char* a, const char* b)
{
    std::lock_guard<std::mutex> hold(console_lock);
    write_line_locked(a, b);
}
