// The window with FLTK on Linux (fltk.cpp), or none at all in the console-only
// program, which links no_display.cpp in its place.
#pragma once

#include "platform/window.h"

// Opens the display that DISPLAY names, on the thread that will run the
// dialog: 0 when it opened and fltk_front_end can be used, -1 when there is
// none or it cannot be opened.
int fltk_open_display();
extern const window_backend fltk_front_end;
