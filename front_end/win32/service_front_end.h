// The Windows service (service_front_end.cpp): the same program, started by
// the service control manager, with the console's lines in its own log.
#pragma once

#include "platform/window.h"

extern const window_backend service_front_end;

// Runs the process as a Windows service when the service control manager has
// started it: body is the program's start-up, run once the service's state
// folder is the working directory and its log is open, and *exit_code what
// body gave. False, at once, when the process was started any other way.
bool run_as_service(int (*body)(), int* exit_code);
