// The messages of a Windows service's park, read as a holder and a successor
// read them: the store's names go over and come back with their sockets'
// bytes, and a message a process could not have sent is refused.
#include "platform/hand_over.h"
#include "platform/net.h"
#include "relay/store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

socket_info patterned(int seed)
{
    socket_info info;
    for (int i = 0; i < socket_info_size; i++)
        info.bytes[i] = static_cast<unsigned char>(seed * 31 + i);
    return info;
}

std::vector<unsigned char> message_of(const std::vector<std::string>& names)
{
    std::vector<unsigned char> m(hand_over_header_size + names.size() * hand_over_record_size);
    form_hand_over_header(hand_over_kind::sockets, static_cast<int>(names.size()), m.data());
    for (size_t k = 0; k < names.size(); k++) {
        socket_info info = patterned(static_cast<int>(k));
        form_hand_over_record(&info, names[k].c_str(), m.data() + hand_over_header_size + k * hand_over_record_size);
    }
    return m;
}

TEST(HandOver, the_stores_names_and_sockets_go_over_and_come_back)
{
    ipv4_address player{};
    player.family = net_af_inet;
    player.addr = 0x0500007F;  // 127.0.0.5
    player.port = net_htons(27005);
    char entry[entry_name_size];
    form_entry_name(63, &player, entry);
    const std::vector<std::string> names = {external_name, entry, std::string(stored_name_size - 1, 'x')};
    std::vector<unsigned char> m = message_of(names);
    ASSERT_EQ(read_hand_over_header(m.data(), hand_over_kind::sockets), 3);
    for (size_t k = 0; k < names.size(); k++) {
        socket_info info;
        char name[stored_name_size];
        ASSERT_TRUE(read_hand_over_record(m.data() + hand_over_header_size + k * hand_over_record_size, &info, name));
        EXPECT_EQ(std::string(name), names[k]);
        socket_info sent = patterned(static_cast<int>(k));
        EXPECT_EQ(std::memcmp(info.bytes, sent.bytes, socket_info_size), 0) << names[k];
        ipv4_address back{};
        if (k == 1) {
            EXPECT_EQ(parse_entry_name(name, &back), 63);
            EXPECT_TRUE(same_address(&back, &player));
        }
    }
    // The version word, little-endian on every host: later releases keep it.
    EXPECT_EQ(std::vector<unsigned char>(m.begin(), m.begin() + 4),
              (std::vector<unsigned char>{0x4D, 0x56, 0x58, 0x31}));
}

TEST(HandOver, the_words_carry_no_sockets)
{
    unsigned char word[hand_over_header_size];
    form_hand_over_header(hand_over_kind::held, 0, word);
    EXPECT_EQ(read_hand_over_header(word, hand_over_kind::held), 0);
    EXPECT_EQ(read_hand_over_header(word, hand_over_kind::taken), -1);
    EXPECT_EQ(read_hand_over_header(word, hand_over_kind::sockets), -1);
    form_hand_over_header(hand_over_kind::taken, 1, word);
    EXPECT_EQ(read_hand_over_header(word, hand_over_kind::taken), -1);
}

TEST(HandOver, a_header_no_release_sends_is_refused)
{
    struct row {
        const char* what;
        int offset;
        unsigned char byte;
    };
    const row rows[] = {
        {"another version word", 3, 0x32},
        {"another kind", 4, 9},
        {"more sockets than a store holds", 8, stored_max + 1},
        {"a count in the billions", 11, 1},
    };
    for (const row& r : rows) {
        std::vector<unsigned char> m = message_of({external_name});
        m[r.offset] = r.byte;
        EXPECT_EQ(read_hand_over_header(m.data(), hand_over_kind::sockets), -1) << r.what;
    }
    std::vector<unsigned char> full = message_of({});
    form_hand_over_header(hand_over_kind::sockets, stored_max, full.data());
    EXPECT_EQ(read_hand_over_header(full.data(), hand_over_kind::sockets), stored_max);
}

TEST(HandOver, a_name_the_store_could_not_hold_is_refused)
{
    struct row {
        const char* what;
        std::string name;  // written over the record's name, padded with what follows
        char pad;
    };
    const row rows[] = {
        {"empty", "", '\0'},
        {"a blank", "entry-1-127.0.0.5 27005", '\0'},
        {"a slash", "external/..", '\0'},
        {"no NUL in its room", std::string(stored_name_size, 'x'), '\0'},
        {"bytes after its NUL", "external", 'x'},
    };
    for (const row& r : rows) {
        std::vector<unsigned char> m = message_of({external_name});
        unsigned char* name = m.data() + hand_over_header_size + socket_info_size;
        std::memset(name, r.pad, stored_name_size);
        std::memcpy(name, r.name.data(), r.name.size());
        if (r.pad != '\0')
            name[r.name.size()] = '\0';
        socket_info info;
        char out[stored_name_size];
        EXPECT_FALSE(read_hand_over_record(m.data() + hand_over_header_size, &info, out)) << r.what;
    }
}

}  // namespace
