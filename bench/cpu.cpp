// The CPU time of the processes under measurement, from /proc.
#include "bench/cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <utility>

namespace {

// utime + stime of one process, and what it has reaped of its children, in ticks.
long long process_ticks(int pid, bool with_reaped, int* ppid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = std::fopen(path, "r");
    if (!f)
        return -1;
    char line[1024];
    size_t len = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[len] = '\0';
    // The command name may hold blanks: fields are counted after its ')'.
    char* p = std::strrchr(line, ')');
    if (!p)
        return -1;
    long long field[20] = {};
    int i = 0;
    char* save = nullptr;
    for (char* tok = strtok_r(p + 2, " ", &save); tok && i < 20; tok = strtok_r(nullptr, " ", &save))
        field[i++] = std::atoll(tok);
    // After ')': 0 state, 1 ppid, ... 11 utime, 12 stime, 13 cutime, 14 cstime.
    if (ppid)
        *ppid = static_cast<int>(field[1]);
    long long t = field[11] + field[12];
    if (with_reaped)
        t += field[13] + field[14];
    return t;
}

}  // namespace

double tree_cpu_seconds(int root)
{
    long long total = process_ticks(root, true, nullptr);
    if (total < 0)
        return 0;
    std::vector<int> tree{root};
    DIR* d = opendir("/proc");
    std::vector<std::pair<int, int>> procs;  // pid, ppid
    if (d) {
        while (dirent* e = readdir(d)) {
            int pid = std::atoi(e->d_name);
            int ppid = 0;
            if (pid > 0 && process_ticks(pid, false, &ppid) >= 0)
                procs.emplace_back(pid, ppid);
        }
        closedir(d);
    }
    for (size_t k = 0; k < tree.size(); k++)
        for (auto [pid, ppid] : procs)
            if (ppid == tree[k]) {
                tree.push_back(pid);
                long long t = process_ticks(pid, true, nullptr);
                if (t > 0)
                    total += t;
            }
    return static_cast<double>(total) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpu_of(const std::vector<int>& pids)
{
    double s = 0;
    for (int pid : pids)
        s += tree_cpu_seconds(pid);
    return s;
}
