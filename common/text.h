// Reading the texts that come from outside (the command line, master.ini, the
// info page, the stored sockets' names), so each reads blanks and numbers alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The size of text buffers with the NUL: a command-line word, a host name, a field's or a box's text.
constexpr int text_size = 512;

// White space as the C library knows it in the "C" locale: space, \t \n \v \f \r.
constexpr bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What a number past 32 bits becomes: its low 32 bits, or all ones (strtoul where long has 32 bits).
enum class decimal_overflow { wrap, saturate };

// The decimal digits at the very start of text, nothing skipped before them.
struct digits_read {
    std::size_t count;  // how many there were; 0 when text starts with none
    std::uint32_t low;  // the number's low 32 bits
    bool past_32_bits;  // the number is larger than 32 bits hold
};
digits_read read_digits(std::string_view text);

// Reads a decimal from the start of text as the C library does (blanks, a sign, digits) into *value,
// 0 without digits; a minus negates modulo 2^32 but leaves a saturated value all ones. True: digits.
bool read_decimal(std::string_view text, decimal_overflow rule, std::uint32_t* value);
