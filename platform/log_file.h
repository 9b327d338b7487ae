// The relay's own log (the Windows service's relay.log): every line with a
// time stamp, and the file turned over at a size of its own, so that a host
// that runs the relay for years never fills its disk.
//
//   line      "2027-01-31 23:59:59 <text>" CR LF, local time; the text's own
//             CR bytes are dropped (a diagnostic line's LF CR or CR LF), and a
//             text that does not end with a line feed is still one line
//   turn-over once a line would take the file past its size, the file is
//             renamed to <name>.1 (an older one is replaced) and a new one
//             begun. Where the rename fails (a log viewer holds the file
//             without delete sharing), lines go on to the end of the file, up
//             to twice its size, and the turn-over is tried again at most once
//             a minute; past twice the size lines are counted, not written,
//             and the first line written after them says how many. No line is
//             ever lost by a turn-over.
#pragma once

#include <cstddef>

constexpr long log_size_limit = 4L << 20;  // 4 MiB, so at most about 8 MiB on disk (12 MiB while held)
constexpr const char log_older_suffix[] = ".1";
constexpr int log_retry_seconds = 60;  // between tries of a turn-over whose rename failed
// The line that tells how many lines were not written, before the next one that is.
constexpr const char log_left_out_format[] = "Log: %llu lines left out, as the log could not be turned over";

// Opens name for appending (made when missing), turning over at limit bytes:
// 0, or -1 when it cannot be opened. From then on the diagnostic lines go here
// too, instead of standard output.
int log_open(const char* name, long limit = log_size_limit);
bool log_is_open();
// Writes the n bytes of text as lines, each with its time stamp; any thread.
void log_write(const char* text, std::size_t n);
