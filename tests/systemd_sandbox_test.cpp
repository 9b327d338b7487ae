// scripts/systemd_sandbox.sh as its own example uses it, from a clone in the
// host's /tmp, which the sandbox replaces with a tmpfs of its own: the clone
// is still seen there, at its path, and writable.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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

}  // namespace
