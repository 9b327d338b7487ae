// The command line (command_line.cpp): "<game server port> <external port>
// [<address>]", and the answers to a lone --version or --help.
#pragma once

#include "common/text.h"

#include <cstdint>

// This host's first address, network order, for a command line without a
// third word; 0 until start-up has looked it up (get_my_ip), only read after.
extern std::uint32_t my_ip;

constexpr std::uint16_t default_server_port = 27016;
constexpr std::uint16_t default_external_port = 27015;

// What a lone --version or --help prints (a box on Windows), each host's of what it has.
extern const char version_text[];
extern const char posix_help_text[];
extern const char windows_help_text[];
extern const char* const help_text;  // this host's

// The argument text of a whole command line: what follows the program name and its blanks.
const char* argument_text_of(const char* command_line);

// Reads the argument text into server_addr and external_addr: 0, or -1 for a third word
// that is no address to relay on.
int read_command_line(const char* argument_text);

// Whether the argument text gives the address as its third word.
bool command_line_gives_address(const char* argument_text);

// The text a lone --version or --help asks for, or null when the argument text
// is a relay's (any other single word is ignored as ever).
const char* command_line_answer(const char* argument_text);

// Splits text at white space into up to max_words words of at most 511
// characters; a longer word is cut and the rest of it skipped. Gives the count.
int scan_words(const char* text, char (*words)[text_size], int max_words);

// The number of a port word as atoi reads it, taken modulo 65536.
std::uint16_t port_of_word(const char* word);
