// Files: the few calls that master.ini and the service's log need beyond the
// C library's streams. Each host backend (posix/file.cpp, win32/file.cpp)
// defines them.
#pragma once

#include <cstdio>

// Opens name for reading (text mode) when it is a regular file: a stream, or
// nullptr when it is missing, unreadable or anything else, such as a FIFO, a
// device or a folder. The open itself never waits, so a FIFO without a writer
// cannot hold the caller. (POSIX: O_NONBLOCK, then fstat.) *error is the
// host's number for why a regular file did not open (EACCES; Windows:
// ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION), else 0: nothing to tell of a
// file that is missing or is no regular file.
std::FILE* file_open_regular(const char* name, int* error);
// The host's number for why the last read of a stream failed (errno; Windows:
// the system's error the runtime kept). Its words: net_error_text.
int file_read_error();
// The permission bits of a file that has no `like` to take them from: the
// process's default (its umask applies), or these bits exactly (POSIX only;
// Windows gives the folder's access rules either way).
constexpr int file_default_mode = -1;
// Creates temp for writing (binary), exclusively and never through a link: a
// stale temp, a leftover file or a planted link, is removed first, never
// followed, and if another takes its place meanwhile the create fails. The new
// file gets the permission bits of `like` when that exists, otherwise mode. A
// stream, or nullptr.
std::FILE* file_create_temp(const char* temp, const char* like, int mode = file_default_mode);
// Flushes f, makes its content durable and closes it: 0, or -1 when any of it
// failed. f is closed either way.
int file_close_durable(std::FILE* f);
// Puts the finished file `from` in place of `to` in one step, replacing `to`
// when it exists: 0, or -1 with both files as they were. (POSIX: rename;
// Windows: MoveFileEx with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH,
// since rename does not replace there.)
int file_replace(const char* from, const char* to);

// The host's number for the last file call that failed, a create, a rename
// or a stream's write (POSIX: errno; Windows: GetLastError, which the
// runtime's writes set too), for the words of a cause (net_error_text).
int file_last_error();

// Writes name afresh in one step: write fills temp (made by file_create_temp
// with like and mode), which is made durable and put in place of name. 0, or
// -1 with name as it was and temp gone; *error (when given) is then the
// host's number of the call that failed, or 0 when write gave false alone.
int file_write_whole(const char* name, const char* temp, const char* like, int mode,
                     bool (*write)(std::FILE* f, const void* what), const void* what, int* error = nullptr);
