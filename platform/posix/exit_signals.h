// SIGINT and SIGTERM as the Exit button, for the front-ends on POSIX hosts.
#pragma once

// Catches SIGINT and SIGTERM from now on: each one makes the returned file
// descriptor readable, so the dialog loop can press Exit on its own thread. -1
// when the pipe cannot be made (the signals then keep their default action).
int catch_exit_signals();
