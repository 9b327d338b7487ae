// The Windows service's relay.log, turned over at a size so that years of running
// never fill a disk.
//
//   line       "2027-01-31 23:59:59 <text>" CR LF, local time, the text's CRs dropped
//   turn-over  renamed to <name>.1; while the rename fails (a viewer holds it) lines go
//              on up to twice the size, then are counted and told of in the next line
#pragma once

#include <cstddef>

constexpr long log_size_limit = 4L << 20;  // 4 MiB, so at most about 8 MiB on disk (12 MiB while held)
constexpr const char log_older_suffix[] = ".1";
constexpr int log_retry_seconds = 60;  // between tries of a turn-over whose rename failed
// The line that tells how many lines were not written, before the next one that is.
constexpr const char log_left_out_format[] = "Log: %llu lines left out, as the log could not be turned over";

// Opens name for appending, turning over at limit bytes, for every diagnostic line: 0 or -1.
int log_open(const char* name, long limit = log_size_limit);
bool log_is_open();
// Writes the n bytes of text as lines, each with its time stamp; any thread.
void log_write(const char* text, std::size_t n);
