// The command line: "<game server port> <external port> [<address>]".
#include "app/startup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <ostream>
#include <string>

namespace {

std::uint32_t ip(const char* dotted) { return inet_addr(dotted); }

struct command_line_case {
    const char* name;
    std::string text;
    int result;
    std::uint16_t server_port;    // host order
    std::uint16_t external_port;  // host order
    const char* address;          // both addresses
};

class command_line : public ::testing::TestWithParam<command_line_case> {};

TEST_P(command_line, reads_ports_and_address)
{
    const command_line_case& c = GetParam();
    my_ip = ip("10.9.8.7");
    server_addr = {};
    external_addr = {};
    ASSERT_EQ(read_command_line(c.text.c_str()), c.result);
    if (c.result < 0)
        return;
    EXPECT_EQ(net_ntohs(server_addr.port), c.server_port);
    EXPECT_EQ(net_ntohs(external_addr.port), c.external_port);
    EXPECT_EQ(server_addr.addr, ip(c.address));
    EXPECT_EQ(external_addr.addr, ip(c.address));
    EXPECT_EQ(server_addr.family, 2);
    EXPECT_EQ(external_addr.family, 2);
}

const std::string long_word(600, '1');

INSTANTIATE_TEST_SUITE_P(
    cases, command_line,
    ::testing::Values(
        command_line_case{"empty", "", 0, 27016, 27015, "10.9.8.7"},
        command_line_case{"single_word", "27020", 0, 27016, 27015, "10.9.8.7"},  // a single word is ignored
        command_line_case{"two_words_swapped", "27015 27016", 0, 27015, 27016, "10.9.8.7"},
        command_line_case{"three_words", "27016 27015 192.168.1.5", 0, 27016, 27015, "192.168.1.5"},
        command_line_case{"blanks_around", " \t27016\t\n 27015  ", 0, 27016, 27015, "10.9.8.7"},
        command_line_case{"further_words", "1 2 127.0.0.9 and more words", 0, 1, 2, "127.0.0.9"},
        command_line_case{"no_digits_and_trailing", "abc 12x", 0, 0, 12, "10.9.8.7"},
        command_line_case{"modulo_65536", "65536 -1", 0, 0, 65535, "10.9.8.7"},
        command_line_case{"above_65535_and_plus", "70000 +5", 0, 4464, 5, "10.9.8.7"},
        command_line_case{"quoted_port", "\"27016\" 27015", 0, 0, 27015, "10.9.8.7"},
        command_line_case{"fewer_parts", "1 2 10.1", 0, 1, 2, "10.0.0.1"},       // fewer parts, as inet_addr takes them
        command_line_case{"hex_part", "1 2 0x7f.1", 0, 1, 2, "127.0.0.1"},    // hexadecimal part
        command_line_case{"octal_part", "1 2 010.0.0.1", 0, 1, 2, "8.0.0.1"},   // octal part
        command_line_case{"bad_address", "1 2 10.0.0.x", -1, 0, 0, ""},
        command_line_case{"all_ones_address", "1 2 255.255.255.255", -1, 0, 0, ""},
        // A word past 511 characters is cut; its rest never becomes the next word.
        command_line_case{"long_word", long_word + " 27015 127.0.0.3", 0, 29127, 27015, "127.0.0.3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(command_line_words, long_word_is_cut_at_511_and_its_rest_skipped)
{
    char words[3][text_size];
    std::string text = std::string(600, 'a') + " b c d";
    ASSERT_EQ(scan_words(text.c_str(), words, 3), 3);
    EXPECT_EQ(std::string(words[0]), std::string(511, 'a'));
    EXPECT_EQ(std::string(words[1]), "b");
    EXPECT_EQ(std::string(words[2]), "c");
}

// The argument text of a whole command line as Windows hands it to a process.
struct argument_text_case {
    const char* name;
    std::string command_line;
    std::string argument_text;
};

void PrintTo(const argument_text_case& c, std::ostream* os) { *os << c.name; }

class argument_text : public ::testing::TestWithParam<argument_text_case> {};

TEST_P(argument_text, follows_the_program_name_and_its_blanks)
{
    const argument_text_case& c = GetParam();
    EXPECT_EQ(std::string(argument_text_of(c.command_line.c_str())), c.argument_text);
}

INSTANTIATE_TEST_SUITE_P(
    cases, argument_text,
    ::testing::Values(
        argument_text_case{"plain", "mervyx.exe 27016 27015", "27016 27015"},
        argument_text_case{"quoted", "\"C:\\Program Files\\mervyx.exe\" 27016 27015", "27016 27015"},
        // 0xDC is a capital U with diaeresis in code page 1252: a letter of the name.
        argument_text_case{"unquoted_high_bytes", "C:\\Spiele\\\xDC" "berall\\mervyx.exe 27216 27215 127.0.0.170",
                           "27216 27215 127.0.0.170"},
        argument_text_case{"high_byte_after_the_name", "mervyx.exe \xDC 1", "\xDC 1"},
        // The name ends with its closing quote; what is glued to it is the first word.
        argument_text_case{"quote_glued_to_a_word", "\"C:\\x\\mervyx.exe\"x 1 2", "x 1 2"},
        argument_text_case{"quote_inside_the_arguments", "mervyx.exe \"27016\" 27015", "\"27016\" 27015"},
        argument_text_case{"quote_inside_an_unquoted_name", "C:\\a\"b c\" 1", "c\" 1"},
        argument_text_case{"unclosed_quote", "\"C:\\x\\mervyx.exe 1 2", ""},
        argument_text_case{"tabs_and_codes_1_to_32_after_the_name", "mervyx.exe\t\x01\x1F \r\n27016 27015",
                           "27016 27015"},
        argument_text_case{"codes_1_to_32_after_a_quoted_name", "\"mervyx.exe\"\x02\t 7", "7"},
        argument_text_case{"code_127_is_no_blank", "mervyx.exe \x7F 1", "\x7F 1"},
        argument_text_case{"no_arguments", "mervyx.exe", ""},
        argument_text_case{"only_blanks_after_the_name", "\"mervyx.exe\"  \t", ""},
        argument_text_case{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
