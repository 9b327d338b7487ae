// The hand-over messages' layout: see hand_over.h.
#include "platform/hand_over.h"

#include <cstring>

namespace {

void put_word(unsigned char* out, std::uint32_t v)
{
    // Shifts put the low byte first whatever the host's byte order: 0x3158564D goes out as 4D 56
    // 58 31.
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t word_at(const unsigned char* in)
{
    std::uint32_t v = 0;
    // Each byte is widened to unsigned before its shift, since a byte of 0x80 or more moved up 24
    // bits would not fit an int.
    for (int i = 0; i < 4; i++)
        v |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return v;
}

bool is_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

}  // namespace

void form_hand_over_header(hand_over_kind kind, int count, unsigned char* out)
{
    put_word(out, hand_over_version);
    put_word(out + 4, static_cast<std::uint32_t>(kind));
    put_word(out + 8, static_cast<std::uint32_t>(count));
}

int read_hand_over_header(const unsigned char* in, hand_over_kind kind)
{
    std::uint32_t count = word_at(in + 8);
    if (word_at(in) != hand_over_version || word_at(in + 4) != static_cast<std::uint32_t>(kind))
        return -1;
    // The count is still unsigned here, so 0xFFFFFFFF is refused as too large and cannot pass as a
    // negative int.
    if (kind == hand_over_kind::sockets ? count > stored_max : count != 0)
        return -1;
    return static_cast<int>(count);
}

void form_hand_over_record(const socket_info* info, const char* name, unsigned char* out)
{
    std::memcpy(out, info->bytes, socket_info_size);
    // Clearing the whole field first gives the NUL and the padding that read_hand_over_record
    // insists on; a name of 256 characters or more is cut to 255.
    std::memset(out + socket_info_size, 0, stored_name_size);
    std::size_t n = std::strlen(name);
    std::memcpy(out + socket_info_size, name, n < stored_name_size ? n : stored_name_size - 1);
}

bool read_hand_over_record(const unsigned char* in, socket_info* info, char (&name)[stored_name_size])
{
    const char* text = reinterpret_cast<const char*>(in + socket_info_size);
    int n = 0;
    while (n < stored_name_size && text[n] != '\0') {
        if (!is_name_character(text[n]))
            return false;
        n++;
    }
    // n reaches stored_name_size only when no NUL was found.
    if (n == 0 || n == stored_name_size)
        return false;
    for (int i = n; i < stored_name_size; i++)
        if (text[i] != '\0')
            return false;
    // The outputs are written only after every check, so a refused record leaves both untouched.
    std::memcpy(info->bytes, in, socket_info_size);
    std::memcpy(name, text, stored_name_size);
    return true;
}
