// The Windows service (service_front_end.cpp): the same program, started by
// the service control manager, with the console's lines in its own log.
#pragma once

#include "platform/window.h"

extern const window_backend service_front_end;

// Runs body as the service, in its state folder with its log open, when the service
// control manager started the process (*exit_code: body's); else false at once.
bool run_as_service(int (*body)(), int* exit_code);

// The state folder's name and its metrics.prom, set before body runs.
constexpr const char service_metrics_name[] = "metrics.prom";
constexpr int service_name_size = 257;   // the service manager's names have at most 256 characters
constexpr int service_path_size = 1024;  // ProgramData's path, mervyx, the name and metrics.prom
extern char service_name[service_name_size];
extern char service_metrics_file[service_path_size];
