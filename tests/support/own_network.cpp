// Linked into a test binary whose cases must not share loopback ports with
// another binary's running at the same time: before the first case the process
// moves into a network namespace of its own, with only loopback up. ctest runs
// each case as a process of its own, so each case gets its own namespace.
#include "tests/support/process.h"

#include <gtest/gtest.h>

namespace {

struct own_network : ::testing::Environment {
    void SetUp() override
    {
        if (!isolate_network())
            GTEST_SKIP() << "no network namespace of its own (needs root)";
    }
};

const ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new own_network);

}  // namespace
