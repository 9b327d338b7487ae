// A private X display for window tests: an Xvfb of the test's own, and the
// desktop tools (xdotool, xwd, convert) run against it.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

struct x_display {
    pid_t pid = -1;
    std::string name;  // ":<number>", as DISPLAY takes it
};

// Whether a program is on the PATH.
bool have_program(const std::string& name);
// Starts an Xvfb on display :number with a screen of 800 x 600 pixels at dpi
// dots per inch, and waits up to 10 s until it takes connections: true when it
// does. Each test that runs beside others takes a number of its own; tests that
// share one take turns (a LOCK in CMake).
bool start_x_display(x_display* d, int number, int dpi = 96);
// Ends that Xvfb by its PID.
void stop_x_display(x_display* d);

// Runs a tool with DISPLAY set to d, at most ms: its exit code (-1 when it was
// killed for taking too long), with its standard output in *out when given.
int run_on_display(const x_display& d, const std::vector<std::string>& argv, int ms, std::string* out = nullptr);
