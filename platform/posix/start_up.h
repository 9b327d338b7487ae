// What the process entry does on POSIX hosts before anything else.
#pragma once

// Opens /dev/null on each closed descriptor 0 to 2, so that no later socket takes one.
void open_missing_standard_streams();
// A closed standard output must not end the process: its lines are then lost,
// as they are for a windowed process without one. (SIGPIPE is ignored.)
void ignore_broken_pipes();
