// What each host gives the console's lines (terminal.cpp, win32/service_front_end.cpp).
#pragma once

#include <cstddef>

// Writes whole LF-ended lines (n bytes of data), in one call per line or block.
void console_write(const char* data, std::size_t n);
// A host's error number in a cause line's words; lookup: from the host-name lookup.
enum class error_meaning { in_use, not_an_address, low_port, too_many_files, no_host_address, lookup_timed_out, other };
error_meaning console_meaning_of(int error, bool lookup);
// The host's own words for an error number, without a full stop.
void console_error_words(int error, char* buf, std::size_t size);
// The nice value the relay thread would run at before a run says.
int console_inherited_nice();
// The first run has bound its external socket: the relay counts as started.
void console_ready();
// The fields, the priority and the last error in one line, for the service manager.
void console_status(const char* text);
