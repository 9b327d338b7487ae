// The relay thread's priority where -20 is refused: the host's answers to
// setpriority, getpriority and getrlimit are given by the test (-Wl,--wrap), so
// every RLIMIT_NICE a unit may set can be tried, whatever this machine allows.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

struct host_answers {
    int running_nice = 0;  // what getpriority gives
    bool getpriority_fails = false;
    rlim_t nice_limit = 0;  // RLIMIT_NICE's soft value
    bool getrlimit_fails = false;
    int lowest_allowed = 0;  // setpriority refuses anything below this
    std::vector<int> asked;  // every value setpriority was asked for
} host;

}  // namespace

extern "C" {
// Declared as the calls they stand for, so a changed call fails to compile here.
decltype(setpriority) __wrap_setpriority;
decltype(getpriority) __wrap_getpriority;
decltype(getrlimit) __wrap_getrlimit;

int __wrap_setpriority(int, id_t, int prio) noexcept
{
    host.asked.push_back(prio);
    if (prio < host.lowest_allowed) {
        errno = EACCES;
        return -1;
    }
    host.running_nice = prio;
    return 0;
}

int __wrap_getpriority(int, id_t) noexcept
{
    if (host.getpriority_fails) {
        errno = ESRCH;
        return -1;
    }
    return host.running_nice;
}

int __wrap_getrlimit(int, rlimit* limit) noexcept
{
    if (host.getrlimit_fails) {
        errno = EINVAL;
        return -1;
    }
    limit->rlim_cur = limit->rlim_max = host.nice_limit;
    return 0;
}
}

namespace {

struct priority_case {
    const char* name;
    int running_nice;
    rlim_t nice_limit;
    int lowest_allowed;
    bool getrlimit_fails;
    bool getpriority_fails;
    int expected;  // what thread_raise_priority gives
    std::vector<int> expected_asks;
};

class raise_priority : public ::testing::TestWithParam<priority_case> {};

TEST_P(raise_priority, asks_for_minus_20_then_the_lowest_the_nice_limit_allows)
{
    const priority_case& c = GetParam();
    host = host_answers{};
    host.running_nice = c.running_nice;
    host.nice_limit = c.nice_limit;
    host.lowest_allowed = c.lowest_allowed;
    host.getrlimit_fails = c.getrlimit_fails;
    host.getpriority_fails = c.getpriority_fails;
    EXPECT_EQ(thread_raise_priority(), c.expected);
    EXPECT_EQ(host.asked, c.expected_asks);
}

// RLIMIT_NICE n lets a thread lower its nice value down to 20 - n.
INSTANTIATE_TEST_SUITE_P(
    cases, raise_priority,
    ::testing::Values(priority_case{"granted", 0, 0, -20, false, false, -20, {-20}},
                      priority_case{"limit_0_keeps_0", 0, 0, 0, false, false, 0, {-20}},
                      priority_case{"limit_20_gives_0_without_asking_again", 0, 20, 0, false, false, 0, {-20}},
                      priority_case{"limit_25_gives_minus_5", 0, 25, -5, false, false, -5, {-20, -5}},
                      priority_case{"limit_39_gives_minus_19", 0, 39, -19, false, false, -19, {-20, -19}},
                      priority_case{"limit_25_from_nice_10", 10, 25, -5, false, false, -5, {-20, -5}},
                      priority_case{"limit_5_never_raises_a_nice_of_10_to_15", 10, 5, 15, false, false, 10, {-20}},
                      priority_case{"limit_unreadable_keeps_what_it_has", 3, 0, 3, true, false, 3, {-20}},
                      priority_case{"nice_unreadable_counts_as_0", 0, 25, -5, false, true, -5, {-20, -5}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
