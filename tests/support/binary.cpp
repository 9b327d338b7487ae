// Compiled into each test binary with that binary's own definitions
// (mervyx_add_test in tests/CMakeLists.txt): the program its cases start,
// where their work folders lie, and the network namespace it moves into.
#include "tests/support/process.h"

#include <gtest/gtest.h>

const char* const relay_program = MERVYX_PROGRAM;
const char* const test_work_root = MERVYX_WORK_DIR;

namespace {

// Before its first case the process moves into a network namespace of its
// own with only loopback up, so the loopback addresses and ports its cases
// bind are theirs alone: no other suite on this host, nor a benchmark, meets
// them. ctest runs each case as a process of its own, so each case has its
// own namespace. Without root the cases share the host's loopback, as
// `make test` says once; a binary whose cases would then meet another's of
// this suite (MERVYX_NEEDS_OWN_NETWORK) skips instead.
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
