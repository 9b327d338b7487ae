// Threads. C linkage, so that a test's --wrap names the plain symbol.
#pragma once

// A wake-up between threads: gifts add up, so none is lost to a race.
using thread_signal = void*;

extern "C" {

// Starts fn on a detached thread of its own: 0, or -1 when it could not start.
int thread_start(void (*fn)());
// Raises the calling thread as high as the host grants: the nice value it got (-20 at best).
int thread_raise_priority();

// A new signal that lives as long as the process, or null.
thread_signal thread_signal_make();
void thread_signal_give(thread_signal s);
void thread_signal_take(thread_signal s);

}  // extern "C"
