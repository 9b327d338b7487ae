// The command line: "<game server port> <external port> [<address>]".
#include "app/command_line.h"
#include "app/startup.h"
#include "common/text.h"
#include "platform/net.h"
#include "relay/addresses.h"
#include "tests/support/recording_front_end.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// The host-name lookup, replaced at link time (see CMakeLists.txt): each case
// says how it ends, and the double counts the calls.

namespace {

enum class lookup_ends { with_address, at_host_name, at_address };
lookup_ends lookup_end = lookup_ends::with_address;
std::uint32_t lookup_address;  // what a lookup that ends with an address gives
int host_name_calls;
int address_calls;

}  // namespace

extern "C" {
// Declared as the calls they stand for, so a changed call fails to compile here.
decltype(net_gethostname) __wrap_net_gethostname;
decltype(net_lookup_host) __wrap_net_lookup_host;

int __wrap_net_gethostname(char* buf, int len)
{
    host_name_calls++;
    if (lookup_end == lookup_ends::at_host_name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::snprintf(buf, static_cast<size_t>(len), "%s", "relay-host");
    return 0;
}

int __wrap_net_lookup_host(const char* name, std::uint32_t* addr, int)
{
    address_calls++;
    if (lookup_end == lookup_ends::at_address || std::strcmp(name, "relay-host") != 0) {
        errno = ENOENT;
        return -1;
    }
    *addr = lookup_address;
    return 0;
}
}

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
        command_line_case{"fewer_parts", "1 2 10.1", 0, 1, 2, "10.0.0.1"},     // fewer parts, as inet_addr takes them
        command_line_case{"hex_part", "1 2 0x7f.1", 0, 1, 2, "127.0.0.1"},     // hexadecimal part
        command_line_case{"octal_part", "1 2 010.0.0.1", 0, 1, 2, "8.0.0.1"},  // octal part
        command_line_case{"bad_address", "1 2 10.0.0.x", -1, 0, 0, ""},
        command_line_case{"all_ones_address", "1 2 255.255.255.255", -1, 0, 0, ""},
        // 0.0.0.0 in any form is no address to relay on.
        command_line_case{"zero_address", "1 2 0.0.0.0", -1, 0, 0, ""},
        command_line_case{"zero_in_one_part", "1 2 0", -1, 0, 0, ""},
        command_line_case{"zero_in_hex_parts", "1 2 0x0.00", -1, 0, 0, ""},
        command_line_case{"zero_network_is_no_zero", "1 2 0.0.0.1", 0, 1, 2, "0.0.0.1"},
        // A word past 511 characters is cut; its rest never becomes the next word.
        command_line_case{"long_word", long_word + " 27015 127.0.0.3", 0, 29127, 27015, "127.0.0.3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Start-up's addresses: the third word, or else this host's own, looked up
// only then. Without one there is nothing to relay on.
struct start_up_case {
    const char* name;
    std::string text;
    lookup_ends lookup;
    const char* looked_up;  // what a lookup that ends with an address gives
    int result;             // the exit code, or 0 when the window would open
    std::vector<std::string> boxes;
    int lookups;          // host-name calls made
    const char* address;  // both addresses and their texts, when result is 0
};

void PrintTo(const start_up_case& c, std::ostream* os) { *os << c.name; }

class start_up_address : public ::testing::TestWithParam<start_up_case> {};

TEST_P(start_up_address, comes_from_the_third_word_or_a_lookup)
{
    const start_up_case& c = GetParam();
    use_recording_front_end();
    lookup_end = c.lookup;
    lookup_address = inet_addr(c.looked_up);
    host_name_calls = 0;
    address_calls = 0;
    my_ip = 0;
    server_addr = {};
    external_addr = {};

    EXPECT_EQ(set_up_addresses(c.text.c_str()), c.result);
    std::vector<std::string> boxes;
    for (const shown& s : recorded())
        if (s.id == 0)
            boxes.push_back(s.text);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(host_name_calls, c.lookups);
    EXPECT_LE(address_calls, host_name_calls);
    if (c.result != 0)
        return;
    EXPECT_EQ(server_addr.addr, inet_addr(c.address));
    EXPECT_EQ(external_addr.addr, inet_addr(c.address));
}

const std::string unknown = unknown_address_text;
const std::string bad = bad_address_text;

INSTANTIATE_TEST_SUITE_P(
    cases, start_up_address,
    ::testing::Values(
        start_up_case{
            "no_words_take_the_host_address", "", lookup_ends::with_address, "10.9.8.7", 0, {}, 1, "10.9.8.7"},
        start_up_case{
            "two_words_take_the_host_address", "1 2", lookup_ends::with_address, "10.9.8.7", 0, {}, 1, "10.9.8.7"},
        start_up_case{"host_name_fails",
                      "27016 27015",
                      lookup_ends::at_host_name,
                      "10.9.8.7",
                      1,
                      {"get_my_ip: gethostname: " + std::to_string(ENAMETOOLONG) + "\r\n", unknown},
                      1,
                      ""},
        start_up_case{"address_lookup_fails",
                      "",
                      lookup_ends::at_address,
                      "10.9.8.7",
                      1,
                      {"get_my_ip: gethostbyname: " + std::to_string(ENOENT) + "\r\n", unknown},
                      1,
                      ""},
        start_up_case{"lookup_gives_zero", "27016", lookup_ends::with_address, "0.0.0.0", 1, {unknown}, 1, ""},
        // With an address given there is no lookup, so none can fail.
        start_up_case{"address_given_needs_no_lookup",
                      "1 2 127.0.3.9",
                      lookup_ends::at_address,
                      "10.9.8.7",
                      0,
                      {},
                      0,
                      "127.0.3.9"},
        start_up_case{"bad_address_without_a_lookup_box",
                      "1 2 10.0.0.x",
                      lookup_ends::at_host_name,
                      "10.9.8.7",
                      -1,
                      {bad},
                      0,
                      ""},
        start_up_case{"zero_address_given", "1 2 0.0.0.0", lookup_ends::with_address, "10.9.8.7", -1, {bad}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A lone --version or --help answers; every other argument text is a relay's.
struct answer_case {
    const char* name;
    std::string text;
    const char* answer;  // null: none
};

void PrintTo(const answer_case& c, std::ostream* os) { *os << c.name; }

class command_line_answers : public ::testing::TestWithParam<answer_case> {};

TEST_P(command_line_answers, only_to_a_lone_version_or_help)
{
    const answer_case& c = GetParam();
    const char* got = command_line_answer(c.text.c_str());
    if (c.answer == nullptr)
        EXPECT_EQ(got, nullptr) << got;
    else
        EXPECT_EQ(got, c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    cases, command_line_answers,
    ::testing::Values(answer_case{"version", "--version", version_text}, answer_case{"help", "--help", posix_help_text},
                      answer_case{"blanks_around", " \t--help\n", posix_help_text},
                      answer_case{"with_a_further_word", "--version 27015", nullptr},
                      answer_case{"as_the_second_word", "27016 --help", nullptr},
                      answer_case{"other_case", "--Version", nullptr}, answer_case{"short_form", "-h", nullptr},
                      answer_case{"prefix_only", "--vers", nullptr}, answer_case{"empty", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(command_line_answers, version_is_the_project_version) { EXPECT_STREQ(version_text, "mervyx " MERVYX_VERSION); }

// Each host's help speaks only of what that host has: the console and its
// signals on Linux, the window and redirected output on Windows.
TEST(command_line_answers, each_host_has_its_own_help)
{
    struct help_case {
        const char* text;
        std::vector<std::string> has, lacks;
    };
    const help_case cases[] = {
        {posix_help_text,
         {"Usage: mervyx [", "start, stop, status, exit", "SIGHUP", "master.ini", "255 after a bad address"},
         {"mervyx.exe", "relay.log"}},
        {windows_help_text,
         {"Usage: mervyx.exe [", "Start and Stop buttons", "Exit ends", "> relay.log", "2> players.log", "master.ini",
          "-1 after a bad address"},
         {"console", "standard input", "SIG", "status", "255"}},
    };
    for (const help_case& c : cases) {
        std::string text = c.text;
        for (const std::string& part : c.has)
            EXPECT_NE(text.find(part), std::string::npos) << part << " missing in:\n" << text;
        for (const std::string& part : c.lacks)
            EXPECT_EQ(text.find(part), std::string::npos) << part << " in:\n" << text;
    }
}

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
    ::testing::Values(argument_text_case{"plain", "mervyx.exe 27016 27015", "27016 27015"},
                      argument_text_case{"quoted", "\"C:\\Program Files\\mervyx.exe\" 27016 27015", "27016 27015"},
                      // 0xDC is a capital U with diaeresis in code page 1252: a letter of the name.
                      argument_text_case{"unquoted_high_bytes",
                                         "C:\\Spiele\\\xDC"
                                         "berall\\mervyx.exe 27216 27215 127.0.0.170",
                                         "27216 27215 127.0.0.170"},
                      argument_text_case{"high_byte_after_the_name", "mervyx.exe \xDC 1", "\xDC 1"},
                      // The name ends with its closing quote; what is glued to it is the first word.
                      argument_text_case{"quote_glued_to_a_word", "\"C:\\x\\mervyx.exe\"x 1 2", "x 1 2"},
                      argument_text_case{"quote_inside_the_arguments", "mervyx.exe \"27016\" 27015", "\"27016\" 27015"},
                      argument_text_case{"quote_inside_an_unquoted_name", "C:\\a\"b c\" 1", "c\" 1"},
                      argument_text_case{"unclosed_quote", "\"C:\\x\\mervyx.exe 1 2", ""},
                      argument_text_case{"tabs_and_codes_1_to_32_after_the_name",
                                         "mervyx.exe\t\x01\x1F \r\n27016 27015", "27016 27015"},
                      argument_text_case{"codes_1_to_32_after_a_quoted_name", "\"mervyx.exe\"\x02\t 7", "7"},
                      argument_text_case{"code_127_is_no_blank", "mervyx.exe \x7F 1", "\x7F 1"},
                      argument_text_case{"no_arguments", "mervyx.exe", ""},
                      argument_text_case{"only_blanks_after_the_name", "\"mervyx.exe\"  \t", ""},
                      argument_text_case{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
