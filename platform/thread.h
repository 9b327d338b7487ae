// Threads: each host backend (posix/thread.cpp, win32/thread.cpp) defines these.
// C linkage, as in net.h, so a test's --wrap names the plain symbol.
#pragma once

// A wake-up from one thread to another: give never waits, take waits until a
// gift is there and uses it up. Gifts add up, so none is lost to a race.
using thread_signal = void*;

extern "C" {

// Starts fn on a detached thread of its own: 0, or -1 when it could not start.
int thread_start(void (*fn)());
// Raises the calling thread to the highest priority the host grants without
// special setup, and gives the nice value it then runs at: -20 when the host's
// highest was granted (on Windows, THREAD_PRIORITY_TIME_CRITICAL), else what
// the thread got. A refusal is no failure.
int thread_raise_priority();

// A new signal with no gift, or null when the host cannot make one. It lives
// as long as the process.
thread_signal thread_signal_make();
void thread_signal_give(thread_signal s);
void thread_signal_take(thread_signal s);

}  // extern "C"
