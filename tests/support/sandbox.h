// The one systemd the suite boots (scripts/systemd_sandbox.sh) and this build's packages;
// its tests take turns, each from a sandbox without mervyx (sandbox_clean).
#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs command inside the sandbox to its end, at most ms: its exit code (-1
// when it did not end), with its standard output and error in *output.
int sandbox_run(const std::vector<std::string>& command, std::string* output, int ms = 120000);
// The same for a shell script (sh -c).
int sandbox_sh(const std::string& script, std::string* output, int ms = 120000);
// A script's standard output and error, after asserting that it ended with 0.
std::string sandbox_out(const std::string& script, int ms = 120000);

// Moves the calling thread into the sandbox's network namespace, before any thread starts.
bool enter_sandbox_network();

// Where the sandbox's file path (such as /var/lib/dpkg/lock-frontend) is seen
// from the host: through its PID 1's root.
std::string sandbox_host_path(const std::string& path);

// The path of this build's package (mervyx, mervyx-desktop, mervyx-common),
// the same inside the sandbox and out; the test fails when it is missing.
std::string package_file(const std::string& package);
// A unit's property as systemctl show gives its value.
std::string unit_property(const std::string& unit, const std::string& property);
// Waits up to ms until check gives true, checking every 100 ms: its last answer.
bool wait_until(int ms, const std::function<bool()>& check);

// Removes everything of mervyx in the sandbox; each case calls it first, whatever was left.
void sandbox_clean();
