// The relay's own log: lines with time stamps, turned over at a size.
#include "platform/log_file.h"

#include "platform/clock.h"
#include "platform/file.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr int name_limit = 600;  // the log's path, and the older file's
constexpr int stamp_size = 20;   // "YYYY-MM-DD hh:mm:ss "
constexpr int line_size = 1200;  // a longer text is cut

std::mutex log_lock;  // one line at a time, and the turn-over between lines
std::FILE* log_stream;
std::atomic<bool> log_opened{false};
char log_name[name_limit];
long log_limit;
long log_size;                // bytes in the file now
bool turn_failed;             // the last turn-over could not rename the file
std::int32_t retry_at;        // when a failed turn-over may be tried again (clock_seconds)
unsigned long long left_out;  // lines not written since the last one that was

std::FILE* open_appending(const char* name, long* size)
{
    std::FILE* f = std::fopen(name, "ab");
    if (f == nullptr)
        return nullptr;
    std::fseek(f, 0, SEEK_END);
    long at = std::ftell(f);
    *size = at < 0 ? 0 : at;
    return f;
}

// Renames the file to the older name and begins a new one; a failed rename reopens it as it
// is. I close our stream first, as Windows renames no file the C library holds open.
void turn_over()
{
    if (log_stream != nullptr)
        std::fclose(log_stream);
    char older[name_limit + sizeof log_older_suffix];
    std::snprintf(older, sizeof older, "%s%s", log_name, log_older_suffix);
    bool renamed = file_replace(log_name, older) == 0;
    log_stream = open_appending(log_name, &log_size);
    turn_failed = !renamed || log_stream == nullptr;
    if (turn_failed)
        retry_at = seconds_after(clock_seconds(), log_retry_seconds);
}

bool turn_over_allowed() { return !turn_failed || seconds_between(clock_seconds(), retry_at) >= 0; }

// The stamp, the text without its CR bytes, CR LF, into line: its length.
std::size_t format_line(const char* stamp, const char* text, std::size_t n, char (&line)[line_size])
{
    std::size_t len = 0;
    std::memcpy(line, stamp, stamp_size);
    len = stamp_size;
    for (std::size_t i = 0; i < n && len < sizeof line - 2; i++)
        if (text[i] != '\r')
            line[len++] = text[i];
    line[len++] = '\r';
    line[len++] = '\n';
    return len;
}

void append(const char* line, std::size_t len)
{
    std::fwrite(line, 1, len, log_stream);
    std::fflush(log_stream);
    log_size += static_cast<long>(len);
}

// One line, after the turn-over it calls for. Past twice the size (while
// the turn-over fails), or without a file, it is only counted. The caller
// holds log_lock.
void write_line(const char* stamp, const char* text, std::size_t n)
{
    char line[line_size];
    std::size_t len = format_line(stamp, text, n, line);
    long after = log_size + static_cast<long>(len);
    if ((log_stream == nullptr || (log_size > 0 && after > log_limit)) && turn_over_allowed()) {
        turn_over();
        after = log_size + static_cast<long>(len);
    }
    if (log_stream == nullptr || (log_size > 0 && after > 2 * log_limit)) {
        left_out++;
        return;
    }
    if (left_out > 0) {
        char told[80];
        std::snprintf(told, sizeof told, log_left_out_format, left_out);
        char told_line[line_size];
        append(told_line, format_line(stamp, told, std::strlen(told), told_line));
        left_out = 0;
    }
    append(line, len);
}

}  // namespace

int log_open(const char* name, long limit)
{
    std::lock_guard<std::mutex> hold(log_lock);
    std::snprintf(log_name, sizeof log_name, "%s", name);
    log_limit = limit;
    turn_failed = false;
    left_out = 0;
    log_stream = open_appending(log_name, &log_size);
    log_opened.store(log_stream != nullptr);
    return log_stream != nullptr ? 0 : -1;
}

bool log_is_open() { return log_opened.load(); }

void log_write(const char* text, std::size_t n)
{
    char stamp[stamp_size + 1];
    std::time_t now = std::time(nullptr);
    std::lock_guard<std::mutex> hold(log_lock);
    // localtime's result is shared; only this lock's holder reads it.
    const std::tm* t = std::localtime(&now);
    if (t == nullptr || std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", t) != stamp_size)
        std::snprintf(stamp, sizeof stamp, "%-*s", stamp_size, "0000-00-00 00:00:00");
    while (n > 0) {
        const char* end = static_cast<const char*>(std::memchr(text, '\n', n));
        std::size_t line = end != nullptr ? static_cast<std::size_t>(end - text) : n;
        bool only_cr = true;
        for (std::size_t i = 0; i < line; i++)
            only_cr = only_cr && text[i] == '\r';
        // A diagnostic line's trailing CR (its LF CR) is no line of its own.
        if (!only_cr || end != nullptr)
            write_line(stamp, text, line);
        std::size_t used = end != nullptr ? line + 1 : line;
        text += used;
        n -= used;
    }
}
