// The window with FLTK on Linux (fltk.cpp), or none at all in the console-only
// program, which links no_display.cpp in its place.
#pragma once

#include "platform/window.h"

// Opens DISPLAY's display on the thread that will run the dialog: 0, or -1.
int fltk_open_display();
extern const window_backend fltk_front_end;
