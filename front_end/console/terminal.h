// The console on a POSIX host (terminal.cpp): the console's lines on standard
// error, the buttons as lines on standard input.
#pragma once

#include "platform/window.h"

extern const window_backend console_front_end;

// The line that answers an unknown command.
constexpr const char commands_text[] = "Commands: start, stop, status, exit";
