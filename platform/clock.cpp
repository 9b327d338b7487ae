// The seconds clock of the relay, and the real milliseconds clock for bounds.
#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<bool> clock_is_held{false};  // a test holds the clock
std::atomic<std::int32_t> clock_held_value{0};
}

std::int32_t clock_seconds()
{
    if (clock_is_held.load())
        return clock_held_value.load();
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // Only differences matter: keep the low 32 bits and let them wrap.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(s));
}

void clock_hold(std::int32_t seconds)
{
    clock_held_value.store(seconds);
    clock_is_held.store(true);
}

void clock_release() { clock_is_held.store(false); }

std::int64_t clock_real_ms()
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

int time_left(std::int64_t deadline, int cap)
{
    std::int64_t left = deadline - clock_real_ms();
    if (left <= 0)
        return 0;
    return left < cap ? static_cast<int>(left) : cap;
}
