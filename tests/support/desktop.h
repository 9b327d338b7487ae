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
// Starts an Xvfb of the given screen and dpi and waits until it takes connections: true
// when it does. It takes the first free lock from :100 on, so that no two tests' meet.
bool start_x_display(x_display* d, int dpi = 96, const std::string& screen = "800x600x24",
                     const std::string& log = "/dev/null");
// Ends that Xvfb by its PID.
void stop_x_display(x_display* d);

// Runs a tool with DISPLAY set to d, at most ms: its exit code (-1 when it was
// killed for taking too long), with its standard output in *out when given.
int run_on_display(const x_display& d, const std::vector<std::string>& argv, int ms, std::string* out = nullptr);
