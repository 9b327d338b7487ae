// What the process entry does on Windows before anything else.
#pragma once

// Puts standard output and standard error in binary mode: a redirected run's
// bytes are then the ones the Linux program writes. The C runtime's text mode
// would put a CR before every LF, so a line's own CR LF became CR CR LF.
void set_standard_streams_binary();

// Runs the process as a Windows service when the service control manager has
// started it (platform/win32/service_front_end.cpp): body is the program's
// start-up, run once the service's state folder is the working directory and
// its log is open, and *exit_code what body gave. False, at once, when the
// process was started any other way.
bool run_as_service(int (*body)(), int* exit_code);
