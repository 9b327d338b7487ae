// The relay's own log (the Windows service's relay.log): every line with a
// time stamp, and the file turned over at a size of its own, so that a host
// that runs the relay for years never fills its disk.
//
//   line      "2027-01-31 23:59:59 <text>" CR LF, local time; the text's own
//             CR bytes are dropped (a diagnostic line's LF CR or CR LF), and a
//             text that does not end with a line feed is still one line
//   turn-over once a line would take the file past its size, the file is
//             renamed to <name>.1 (an older one is replaced) and a new one
//             begun
#pragma once

#include <cstddef>

constexpr long log_size_limit = 4L << 20;  // 4 MiB, so at most about 8 MiB on disk
constexpr const char log_older_suffix[] = ".1";

// Opens name for appending (made when missing), turning over at limit bytes:
// 0, or -1 when it cannot be opened. From then on the diagnostic lines go here
// too, instead of standard output.
int log_open(const char* name, long limit = log_size_limit);
bool log_is_open();
// Writes the n bytes of text as lines, each with its time stamp; any thread.
void log_write(const char* text, std::size_t n);
