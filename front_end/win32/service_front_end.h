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

// Set once the service's state folder is set up, before body runs: its name,
// its metrics file, metrics.prom in the state folder, and its ports file,
// ports.dat there (relay/ports_file.h).
constexpr const char service_metrics_name[] = "metrics.prom";
constexpr const char service_ports_name[] = "ports.dat";
constexpr int service_name_size = 257;   // the service manager's names have at most 256 characters
constexpr int service_path_size = 1024;  // ProgramData's path, mervyx, the name and metrics.prom
extern char service_name[service_name_size];
extern char service_metrics_file[service_path_size];
extern char service_ports_file[service_path_size];
