// Files: what master.ini and the service's log need beyond the C library's streams.
#pragma once

#include <cstdio>

// A text stream on name when it is a regular file, without waiting on a FIFO; else
// nullptr, with *error the host's number when a regular file refused (0 otherwise).
std::FILE* file_open_regular(const char* name, int* error);
// The host's number for why the last read of a stream failed (words: net_error_text).
int file_read_error();
// No `like` and no mode: the umask decides (Windows: the folder's access rules).
constexpr int file_default_mode = -1;
// Creates temp afresh, never through a link, with `like`'s permission bits or else mode:
// a stream, or nullptr.
std::FILE* file_create_temp(const char* temp, const char* like, int mode = file_default_mode);
// Flushes f to disk and closes it either way: 0, or -1.
int file_close_durable(std::FILE* f);
// Puts `from` in place of `to` in one step: 0, or -1 with both as they were.
int file_replace(const char* from, const char* to);

// The host's number for the last failed create, rename or write (words: net_error_text).
int file_last_error();

// Writes name afresh through temp in one step: 0, or -1 with name as it was, temp gone
// and *error the failed call's number (0 when write alone said false).
int file_write_whole(const char* name, const char* temp, const char* like, int mode,
                     bool (*write)(std::FILE* f, const void* what), const void* what, int* error = nullptr);
