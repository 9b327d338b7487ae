// Compiled into each test binary with that binary's own definitions
// (mervyx_add_test in tests/CMakeLists.txt): the program its cases start,
// where their work folders lie, and the network namespace it moves into.
#include "tests/support/process.h"

#include <gtest/gtest.h>

const char* const relay_program = MERVYX_PROGRAM;
const char* const test_work_root = MERVYX_WORK_DIR;

namespace {

// Each case's process moves into a network namespace with loopback alone, so that no other
// suite or benchmark meets its ports; without root, a binary that needs one skips.
struct own_network : ::testing::Environment {
    void SetUp() override
    {
        bool own = isolate_network();
#ifdef MERVYX_NEEDS_OWN_NETWORK
        if (!own)
            GTEST_SKIP() << "no network namespace of its own (needs root)";
#else
        (void)own;
#endif
    }
};

const ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new own_network);

}  // namespace
