// The shared reader of decimal numbers in outside texts.
#include "platform/text.h"

bool read_decimal(std::string_view text, decimal_overflow rule, std::uint32_t* value)
{
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::size_t digits = i;
    // 64 bits hold any 32-bit value times ten plus a digit, so saturation is
    // seen before the sum itself can wrap.
    std::uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (v > 0xFFFFFFFFu) {
            if (rule == decimal_overflow::saturate) {
                *value = 0xFFFFFFFFu;
                return true;
            }
            v &= 0xFFFFFFFFu;
        }
    }
    auto low = static_cast<std::uint32_t>(v);
    *value = negative ? 0u - low : low;
    return i > digits;
}
