// What the process entry does on POSIX hosts before anything else.
#pragma once

// Opens /dev/null on every one of descriptors 0, 1 and 2 that is closed, so
// that no pipe or socket opened later takes a standard stream's number (a
// diagnostic line would land in it).
void open_missing_standard_streams();
// A closed standard output must not end the process: its lines are then lost,
// as they are for a windowed process without one. (SIGPIPE is ignored.)
void ignore_broken_pipes();
