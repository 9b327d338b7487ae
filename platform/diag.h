// Diagnostic lines on standard output (diag.cpp), and the process's way out.
#pragma once

#include <atomic>
#include <cstdint>

// Writes text to standard output exactly as given and flushes it. When standard
// output is the journal's stream, the text loses its CR bytes and ends with a
// line feed. Any thread; a text is never mixed with another thread's.
void diag_write(const char* text);
// Whether standard output is the journal's stream, as the host backend tells
// (POSIX: the stream that systemd names in JOURNAL_STREAM; Windows has none).
bool standard_output_is_journal();

// A kind of line that may come as often as an outsider likes: written at most
// once in each second of clock_seconds(), the others counted. Its writer keeps
// one limit per kind, and only the writer's thread writes lines of the kind.
struct diag_limit {
    std::int32_t second;                  // when the last line was written
    bool written;                         // a line was written since the limit began or was forgotten
    std::atomic<std::uint64_t> left_out;  // lines left out since the process started; any thread reads it
};
void diag_write_limited(diag_limit& limit, const char* text);
// Whether a line of limit's kind may be written now, by whichever way it is
// written: true at most once in each second; false counts it as left out.
bool diag_line_allowed(diag_limit& limit);
// Counts one line as left out, unasked: one that goes with a line left out.
void diag_leave_out(diag_limit& limit);
// How many lines of limit's kind were left out; any thread.
std::uint64_t diag_left_out(const diag_limit& limit);
// Tests: the next line of limit's kind is written, whatever second it comes in.
void diag_clear_second(diag_limit& limit);

// Flushes what is buffered and ends the process with code at once: no
// destructors run and no thread is waited for.
[[noreturn]] void process_exit(int code);
