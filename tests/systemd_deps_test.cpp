// scripts/deps.sh while another apt-get or dpkg holds one of apt's locks, in
// the suite's sandbox (its package database and its apt-get, so the host's
// are never held): it waits for the lock and then installs. What it installs
// is a package of the test's own from a local repository, which an apt
// configuration of the test's own names in place of the host's sources.
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

const char probe[] = "mervyx-deps-probe";
constexpr int hold_ms = 3000;

// A folder that the host and the sandbox see at one path (the build folder is
// in the clone), with the probe package in a repository, the apt
// configuration, and deps.sh beside a packages list of the probe alone.
std::string lay_out_repository()
{
    std::string dir = make_test_dir("systemd_deps");
    sandbox_out("set -e; d='" + dir +
                "'; mkdir -p $d/pkg/DEBIAN $d/repo $d/lists/partial $d/parts $d/scripts\n"
                "printf 'Package: " +
                probe +
                "\\nVersion: 1\\nArchitecture: all\\nMaintainer: mervyx tests <tests@localhost>\\n"
                "Description: the deps.sh test package\\n' > $d/pkg/DEBIAN/control\n"
                "dpkg-deb -b $d/pkg $d/repo/probe.deb >/dev/null\n"
                "(cd $d/repo && dpkg-scanpackages . > Packages 2>/dev/null)\n"
                "printf 'deb [trusted=yes] file:%s/repo ./\\n' $d > $d/sources.list\n"
                "printf 'Dir::Etc::SourceList \"%s/sources.list\";\\nDir::Etc::SourceParts \"%s/parts\";\\n"
                "Dir::State::Lists \"%s/lists\";\\n' $d $d $d > $d/apt.conf\n"
                "cp '" MERVYX_SOURCE_DIR "/scripts/deps.sh' $d/scripts/\n"
                "printf 'probe " +
                probe + "\\n' > $d/scripts/packages");
    return dir;
}

struct lock_case {
    const char* name;
    std::string path;  // the lock as the host sees it
};

TEST(deps_under_another_apt_get, waits_for_the_dpkg_lock_and_the_lists_lock_then_installs)
{
    ASSERT_NO_FATAL_FAILURE(sandbox_clean());
    std::string dir = lay_out_repository();
    const lock_case cases[] = {
        {"the dpkg lock (apt-get install)", sandbox_host_path("/var/lib/dpkg/lock-frontend")},
        {"the lists lock (apt-get update)", dir + "/lists/lock"},
    };
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.name);
        int held = hold_apt_lock(c.path);
        ASSERT_GE(held, 0) << c.path;
        std::string output;
        int code = -1;
        clock_type::time_point began = clock_type::now();
        clock_type::time_point ended;
        std::thread deps([&] {
            code = sandbox_sh("APT_CONFIG='" + dir + "/apt.conf' exec '" + dir + "/scripts/deps.sh' probe", &output);
            ended = clock_type::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        close(held);
        deps.join();
        long long took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - began).count();
        std::printf("%s: deps.sh ended %lld ms after it began, the lock held for %d ms\n", c.name, took, hold_ms);
        EXPECT_EQ(code, 0) << output;
        EXPECT_GE(took, hold_ms) << "it ended while the lock was held\n" << output;
        EXPECT_EQ(sandbox_out(std::string("dpkg-query -W -f '${Status}' ") + probe), "install ok installed");
        sandbox_out(std::string("dpkg --purge ") + probe + " >/dev/null");
    }
}

}  // namespace
