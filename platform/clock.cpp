// The seconds and milliseconds clocks of the relay, the real milliseconds clock for bounds, and the wall clock.
#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<bool> clock_is_held{false};  // a test holds the relay's clocks
std::atomic<std::int64_t> clock_held_ms{0};
std::atomic<bool> wall_is_held{false};  // a test holds the wall clock
std::atomic<std::int64_t> wall_held_seconds{0};

// The relay's clocks in milliseconds: the host's, or the one a test holds.
std::int64_t relay_ms()
{
    if (clock_is_held.load())
        return clock_held_ms.load();
    return clock_real_ms();
}
}  // namespace

std::int32_t clock_seconds()
{
    std::int64_t ms = relay_ms();
    // Whole seconds, rounded down also below 0, as a test may hold there.
    std::int64_t s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    // Only differences matter: keep the low 32 bits and let them wrap.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(s));
}

std::int64_t clock_ms() { return relay_ms(); }

void clock_hold(std::int32_t seconds) { clock_hold_ms(static_cast<std::int64_t>(seconds) * 1000); }

void clock_hold_ms(std::int64_t ms)
{
    clock_held_ms.store(ms);
    clock_is_held.store(true);
}

void clock_release()
{
    clock_is_held.store(false);
    wall_is_held.store(false);
}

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

std::int64_t clock_wall_seconds()
{
    if (wall_is_held.load())
        return wall_held_seconds.load();
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

void clock_hold_wall(std::int64_t seconds)
{
    wall_held_seconds.store(seconds);
    wall_is_held.store(true);
}
