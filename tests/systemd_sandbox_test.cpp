// scripts/systemd_sandbox.sh as its own example uses it, each case with a
// sandbox of its own: from a clone in the host's /tmp, which the sandbox
// replaces with a tmpfs of its own (the clone is still seen there, at its
// path, and writable), and while the host's dpkg lock is held.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(systemd_sandbox, sees_a_clone_in_the_hosts_tmp)
{
    char folder[] = "/tmp/mervyx-clone-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string clone = folder;
    fs::create_directories(clone + "/scripts");
    fs::copy_file(std::string(MERVYX_SOURCE_DIR) + "/scripts/systemd_sandbox.sh",
                  clone + "/scripts/systemd_sandbox.sh");
    std::ofstream(clone + "/marker") << "host";
    std::string beside = clone + "-beside";
    std::ofstream(beside) << "host";
    std::string script = clone + "/scripts/systemd_sandbox.sh";
    std::string sandbox = clone + "/sd";

    std::string output;
    ASSERT_EQ(run_program(script, {"start", sandbox, std::to_string(getpid())}, clone, &output, 120000), 0) << output;
    EXPECT_EQ(run_program(script, {"run", sandbox, "cat", clone + "/marker"}, clone, &output), 0) << output;
    EXPECT_EQ(output, "host");
    EXPECT_EQ(run_program(script, {"run", sandbox, "touch", clone + "/inside"}, clone, &output), 0) << output;
    // The rest of the host's /tmp is not the sandbox's.
    EXPECT_EQ(run_program(script, {"run", sandbox, "test", "-e", beside}, clone, &output), 1) << output;
    EXPECT_EQ(run_program(script, {"stop", sandbox}, clone, &output, 120000), 0) << output;
    EXPECT_TRUE(fs::exists(clone + "/inside"));
    fs::remove_all(clone);
    fs::remove(beside);
}

// The start copies the host's package database under the host's dpkg lock:
// while another apt-get or dpkg holds it, the start waits, then boots.
TEST(systemd_sandbox, waits_for_the_hosts_dpkg_lock_before_it_copies_the_package_database)
{
    std::string script = std::string(MERVYX_SOURCE_DIR) + "/scripts/systemd_sandbox.sh";
    std::string sandbox = make_test_dir("systemd_sandbox_lock") + "/sd";
    constexpr int hold_ms = 2000;
    // Another apt-get on the host is waited for, as the sandbox does.
    int held = -1;
    for (int waited = 0; held < 0 && waited < 300000; waited += 100) {
        held = hold_apt_lock("/var/lib/dpkg/lock-frontend");
        if (held < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GE(held, 0) << "the host's dpkg lock stayed held by another";
    std::string output;
    int code = -1;
    auto began = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ended;
    std::thread start([&] {
        code = run_program(script, {"start", sandbox, std::to_string(getpid())}, MERVYX_BINARY_DIR, &output, 120000);
        ended = std::chrono::steady_clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    close(held);
    start.join();
    long long took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - began).count();
    std::printf("the start ended %lld ms after it began, the lock held for %d ms\n", took, hold_ms);
    EXPECT_EQ(code, 0) << output;
    EXPECT_GE(took, hold_ms) << "it booted while the lock was held";
    std::ifstream log(sandbox + "/log");
    std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("waiting for the host's dpkg lock, held by another apt-get or dpkg ..."), std::string::npos)
        << said;
    std::string state;
    EXPECT_EQ(
        run_program(script, {"run", sandbox, "dpkg-query", "-W", "-f", "${Status}", "dpkg"}, MERVYX_BINARY_DIR, &state),
        0)
        << state;
    EXPECT_EQ(state, "install ok installed");
    EXPECT_EQ(run_program(script, {"stop", sandbox}, MERVYX_BINARY_DIR, &output, 120000), 0) << output;
}

}  // namespace
