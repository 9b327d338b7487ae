// The CPU time of the processes a benchmark measures (a relay and its
// children), utime + stime from /proc.
#pragma once

#include <vector>

// CPU seconds of a process, its reaped children and every live descendant.
double tree_cpu_seconds(int root);
// The sum of tree_cpu_seconds over pids.
double cpu_of(const std::vector<int>& pids);
