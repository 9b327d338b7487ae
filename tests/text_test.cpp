// The shared reader of decimal numbers and the wrap-safe clock sums.
#include "common/text.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace {

// One row of the table below: the same text is read under both overflow rules, and digits is the
// result expected from either call. Rows without digits expect 0 in both value fields, so a failed
// read must still store 0.
struct decimal_case {
    const char* name;
    std::string_view text;
    bool digits;
    std::uint32_t wrapped;    // with decimal_overflow::wrap
    std::uint32_t saturated;  // with decimal_overflow::saturate
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// decimal_case; without it a failure would dump the struct's raw bytes.
void PrintTo(const decimal_case& c, std::ostream* os) { *os << c.name; }

class decimal : public ::testing::TestWithParam<decimal_case> {};

TEST_P(decimal, reads_as_the_c_library_with_either_overflow_rule)
{
    const decimal_case& c = GetParam();
    // No row expects 12345, so a read that leaves v untouched fails the comparison.
    std::uint32_t v = 12345;
    EXPECT_EQ(read_decimal(c.text, decimal_overflow::wrap, &v), c.digits);
    EXPECT_EQ(v, c.wrapped);
    // Set again so that the second read cannot pass on the first one's result.
    v = 12345;
    EXPECT_EQ(read_decimal(c.text, decimal_overflow::saturate, &v), c.digits);
    EXPECT_EQ(v, c.saturated);
}

// 2^32 - 1: the largest value that fits, the saturation limit, and also what -1 becomes modulo
// 2^32.
constexpr std::uint32_t all_ones = 0xFFFFFFFFu;

// Wrapped values are the number modulo 2^32: 6442450944 - 4294967296 = 2147483648, which is
// 0x80000000. The twenty-digit row exceeds 64 bits too, so it also covers overflow of a wider
// accumulator. Row names become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, decimal,
    ::testing::Values(decimal_case{"empty", "", false, 0, 0}, decimal_case{"sign_alone", "-", false, 0, 0},
                      decimal_case{"two_signs", "--5", false, 0, 0}, decimal_case{"letters_first", "x12", false, 0, 0},
                      decimal_case{"every_blank_then_plus", " \t\n\v\f\r+42", true, 42, 42},
                      decimal_case{"stops_at_a_letter", "12a34", true, 12, 12},
                      // The end of the view ends the number even without a NUL there.
                      decimal_case{"stops_at_the_view_end", std::string_view("1234", 2), true, 12, 12},
                      decimal_case{"blank_after_sign", "- 5", false, 0, 0},
                      // \240 is 0xA0, a blank in Latin-1 but not to the C library.
                      decimal_case{"byte_above_ascii_is_no_blank", "\2405", false, 0, 0},
                      decimal_case{"minus_one", "-1", true, all_ones, all_ones},
                      decimal_case{"largest", "4294967295", true, all_ones, all_ones},
                      decimal_case{"one_past_largest", "4294967296", true, 0, all_ones},
                      decimal_case{"two_past_largest", "4294967297", true, 1, all_ones},
                      // Saturated stays all ones whatever the sign; wrapped negates.
                      decimal_case{"negative_past_largest", "-4294967297", true, all_ones, all_ones},
                      decimal_case{"one_and_a_half_times_2_to_32", "6442450944", true, 0x80000000u, all_ones},
                      decimal_case{"twenty_digits", "99999999999999999999", true, 1661992959u, all_ones},
                      decimal_case{"leading_zeros", "000000000000000000007", true, 7, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(seconds, between_and_after_stay_right_across_the_wrap)
{
    EXPECT_EQ(seconds_between(INT32_MIN, INT32_MAX), 1);
    // From INT32_MAX - 1 it takes 2 steps to reach INT32_MIN, then 59 more: 61.
    EXPECT_EQ(seconds_between(INT32_MIN + 59, INT32_MAX - 1), 61);
    EXPECT_EQ(seconds_between(5, 10), -5);
    EXPECT_EQ(seconds_between(-1, 1), -2);
    EXPECT_EQ(seconds_after(INT32_MAX, 1), INT32_MIN);
    // Five seconds reach INT32_MAX, the sixth lands on INT32_MIN, and 594 remain.
    EXPECT_EQ(seconds_after(INT32_MAX - 5, 600), INT32_MIN + 594);
    EXPECT_EQ(seconds_between(seconds_after(INT32_MAX, 600), INT32_MAX), 600);
}

TEST(time_left, is_nothing_once_past_and_at_most_the_cap)
{
    // The deadlines below are built from this one reading, while time_left is called slightly
    // later, so exact results are expected only where zero or the cap decides.
    std::int64_t now = clock_real_ms();
    EXPECT_EQ(time_left(now - 1, 5000), 0);
    EXPECT_EQ(time_left(now - 3'600'000, INT_MAX), 0);
    EXPECT_EQ(time_left(now + 3'600'000, 5000), 5000);
    // An hour ahead with no cap: what is left, never more than the hour.
    int left = time_left(now + 3'600'000, INT_MAX);
    EXPECT_LE(left, 3'600'000);
    // Leaves ten minutes of slack for time that passes between the two clock readings.
    EXPECT_GT(left, 3'000'000);
}

}  // namespace
