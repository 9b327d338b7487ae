// The shared reader of decimal numbers in outside texts.
#include "common/text.h"

digits_read read_digits(std::string_view text)
{
    digits_read d{0, 0, false};
    // 64 bits hold any 32-bit value times ten plus a digit, so going past 32
    // bits is seen before the sum itself can wrap.
    std::uint64_t v = 0;
    for (; d.count < text.size() && text[d.count] >= '0' && text[d.count] <= '9'; d.count++) {
        v = v * 10 + static_cast<std::uint64_t>(text[d.count] - '0');
        if (v > 0xFFFFFFFFu) {
            d.past_32_bits = true;
            v &= 0xFFFFFFFFu;
        }
    }
    d.low = static_cast<std::uint32_t>(v);
    return d;
}

bool read_decimal(std::string_view text, decimal_overflow rule, std::uint32_t* value)
{
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    digits_read d = read_digits(text.substr(i));
    if (d.past_32_bits && rule == decimal_overflow::saturate)
        *value = 0xFFFFFFFFu;
    else
        *value = negative ? 0u - d.low : d.low;
    return d.count > 0;
}
