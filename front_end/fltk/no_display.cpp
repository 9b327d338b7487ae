// The console-only program's window: there is none. Linked instead of
// fltk.cpp, so the program needs neither FLTK nor X, and the process
// entry's display check always falls through to the console front-end.
#include "front_end/fltk/fltk.h"
#include "platform/window.h"

// Never used: no display ever opens. Its operations stay null.
const window_backend fltk_front_end = {};

int fltk_open_display() { return -1; }
