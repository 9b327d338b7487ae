// A kind of line that may come as often as an outsider likes: written at most once in each second of
// clock_seconds(), the others counted. Only the writer's thread writes lines of its kind.
#pragma once

#include <atomic>
#include <cstdint>

struct diag_limit {
    std::int32_t second;                  // when the last line was written
    bool written;                         // a line was written since the limit began or was forgotten
    std::atomic<std::uint64_t> left_out;  // lines left out since the process started; any thread reads it
};
// Whether a line of limit's kind may be written at now (a clock_seconds() reading): true at most once
// each second; false counts it as left out.
bool diag_line_allowed(diag_limit& limit, std::int32_t now);
// Counts one line as left out, unasked: one that goes with a line left out.
void diag_leave_out(diag_limit& limit);
// How many lines of limit's kind were left out; any thread.
std::uint64_t diag_left_out(const diag_limit& limit);
// Tests: the next line of limit's kind is written, whatever second it comes in.
void diag_clear_second(diag_limit& limit);
