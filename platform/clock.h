// The clocks (clock.cpp): the relay's seconds and milliseconds, the
// milliseconds of bounds, and the wall clock's seconds.
#pragma once

#include <cstdint>

// Whole seconds of a monotonic clock. Compare two readings by their difference
// (seconds_between below), which stays right across the wrap of the 32 bits.
std::int32_t clock_seconds();
// Milliseconds of the same monotonic clock, for times shorter than a second
// (a caller's entry answered within the last second is kept). 64 bits: no wrap.
std::int64_t clock_ms();
// Tests hold both clocks at a value of their own (seconds, or milliseconds of
// which clock_seconds gives the whole seconds); clock_release goes back to the host's.
void clock_hold(std::int32_t seconds);
void clock_hold_ms(std::int64_t ms);
void clock_release();
// Milliseconds of the host's monotonic clock, never held: for bounds on waits.
std::int64_t clock_real_ms();
// Seconds since the Unix epoch on the host's wall clock: a time that another
// process, even after a reboot, reads the same way (the monotonic clocks start
// again with each boot). Tests hold it at a value of their own until
// clock_release.
std::int64_t clock_wall_seconds();
void clock_hold_wall(std::int64_t seconds);

// Sums of clock_seconds() readings, done modulo 2^32 so that they stay right
// across the wrap. seconds_between is later - earlier, negative when the one
// given as later is the earlier.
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
