// The clocks: the relay's seconds and milliseconds, and the milliseconds of bounds.
#pragma once

#include <cstdint>

// Whole seconds of a monotonic clock; compare readings with seconds_between, as they wrap.
std::int32_t clock_seconds();
// Milliseconds of the same clock, for times under a second; 64 bits do not wrap.
std::int64_t clock_ms();
// Tests hold both clocks at a value of their own until clock_release.
void clock_hold(std::int32_t seconds);
void clock_hold_ms(std::int64_t ms);
void clock_release();
// Milliseconds of the host's monotonic clock, never held: for bounds on waits.
std::int64_t clock_real_ms();

// later - earlier, modulo 2^32 so that it stays right across the wrap.
constexpr std::int32_t seconds_between(std::int32_t later, std::int32_t earlier)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) - static_cast<std::uint32_t>(earlier));
}
// The reading delta seconds after now.
constexpr std::int32_t seconds_after(std::int32_t now, std::int32_t delta)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) + static_cast<std::uint32_t>(delta));
}
// Milliseconds from now (clock_real_ms) until deadline, at most cap; 0 once it is past.
int time_left(std::int64_t deadline, int cap);
