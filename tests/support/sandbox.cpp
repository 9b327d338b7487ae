// The suite's booted systemd: commands run in it through the sandbox script,
// and the test process joins its network.
#include "tests/support/sandbox.h"

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string sandbox_dir = MERVYX_SANDBOX_DIR;
const std::string sandbox_script = std::string(MERVYX_SOURCE_DIR) + "/scripts/systemd_sandbox.sh";

}  // namespace

int sandbox_run(const std::vector<std::string>& command, std::string* output, int ms)
{
    std::vector<std::string> args = {"run", sandbox_dir};
    // Each word stays an argument of its own, so a script from sandbox_sh arrives whole, with its
    // quotes and semicolons: the arguments are then run, the folder, sh, -c and the script.
    args.insert(args.end(), command.begin(), command.end());
    return run_program(sandbox_script, args, MERVYX_BINARY_DIR, output, ms);
}

int sandbox_sh(const std::string& script, std::string* output, int ms)
{
    return sandbox_run({"sh", "-c", script}, output, ms);
}

std::string sandbox_out(const std::string& script, int ms)
{
    std::string output;
    int code = sandbox_sh(script, &output, ms);
    // EXPECT rather than ASSERT, as a function that returns a value cannot hold a fatal assertion;
    // the caller still gets the output.
    EXPECT_EQ(code, 0) << script << "\n" << output;
    return output;
}

namespace {

// Its PID 1 as the host sees it; "" when none runs.
std::string sandbox_pid()
{
    std::ifstream pid_file(sandbox_dir + "/pid");
    std::string pid;
    // A missing or empty file leaves pid empty, which is how enter_sandbox_network learns that
    // nothing runs.
    std::getline(pid_file, pid);
    return pid;
}

}  // namespace

bool enter_sandbox_network()
{
    std::string pid = sandbox_pid();
    if (pid.empty())
        return false;
    int ns = open(("/proc/" + pid + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0)
        return false;
    // setns moves the calling thread alone; threads it creates later inherit the namespace, while
    // those already there would stay outside.
    bool entered = setns(ns, CLONE_NEWNET) == 0;
    close(ns);
    return entered;
}

std::string sandbox_host_path(const std::string& path) { return "/proc/" + sandbox_pid() + "/root" + path; }

std::string package_file(const std::string& package)
{
    std::string packages = sandbox_dir + "/packages";
    if (fs::is_directory(packages)) {
        for (const auto& entry : fs::directory_iterator(packages)) {
            std::string name = entry.path().filename().string();
            // The underscore ends the package's name in the file name: "mervyx_" takes
            // mervyx_1.0_amd64.deb and passes over mervyx-desktop_1.0_amd64.deb.
            if (name.rfind(package + "_", 0) == 0 && entry.path().extension() == ".deb")
                return entry.path().string();
        }
    }
    ADD_FAILURE() << package << " is not in " << packages << " (the fixture systemd_sandbox_packages makes it)";
    return "";
}

std::string unit_property(const std::string& unit, const std::string& property)
{
    std::string output;
    sandbox_run({"systemctl", "show", "--property=" + property, "--value", unit}, &output);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

bool wait_until(int ms, const std::function<bool()>& check)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Asked before the clock is read, so even ms 0 gives one check, and a last one follows the
        // final sleep: with ms 250 and a quick check they come at about 0, 100, 200 and 300 ms.
        if (check())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void sandbox_clean()
{
    std::string output;
    // Steps joined by ; go on after a failure, as a service or package may be absent. The services
    // stop before their files go, and systemd reloads once the unit files are gone. The last
    // pipeline alone decides the exit code: a package still installed has a status such as "ii",
    // grep finds its i, and ! turns that into a failure.
    int code = sandbox_sh(
        "systemctl stop fail2ban 2>/dev/null; systemctl stop prometheus-node-exporter 2>/dev/null; "
        "dpkg --purge mervyx-common mervyx mervyx-desktop mervyx-deps-probe >/dev/null 2>&1; "
        "rm -rf /etc/mervyx /etc/default/mervyx /etc/systemd/system/mervyx* "
        "/etc/fail2ban/filter.d/mervyx.conf /etc/fail2ban/jail.d/mervyx.local "
        "/etc/fail2ban/jail.d/zz-mervyx-test.local /var/lib/fail2ban/fail2ban.sqlite3 "
        "/var/lib/mervyx* /var/lib/private/mervyx* /run/mervyx* /var/lib/prometheus/node-exporter/mervyx*.prom; "
        "systemctl daemon-reload && systemctl reset-failed; "
        "! dpkg-query -W -f '${db:Status-Abbrev}\\n' 'mervyx*' 2>/dev/null | grep -q '^i'",
        &output);
    ASSERT_EQ(code, 0) << "the sandbox is not clean: " << output;
}
