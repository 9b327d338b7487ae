// Start-up: the host's own address and the command line, into the run's state.
#pragma once

#include "relay/run.h"

#include <cstdint>

// Set once by start-up, with the run's addresses (relay/run.h), before the
// window opens; only read afterwards.
extern std::uint32_t my_ip;  // this host's first address, network order; 0 until known

constexpr std::uint16_t default_server_port = 27016;
constexpr std::uint16_t default_external_port = 27015;

constexpr const char bad_address_text[] = "Bad IP. Use #.#.#.# format.";
constexpr const char bad_address_caption[] = "mervyx";  // also the caption of start-up's other boxes
// Without a third word, a host whose own address the lookup cannot give has
// nothing to relay on. Exit code 1, not a bad word's 255: a name server may be
// back later, and a service manager may start the program again.
constexpr const char unknown_address_text[] = "This host's address is unknown: give it as the third word.";
constexpr int unknown_address_exit_code = 1;

// What a lone --version or --help prints (or shows in a box on Windows). Each
// host's help speaks of what it has: the console and its signals on POSIX
// hosts, the window and redirected output on Windows.
extern const char version_text[];
extern const char posix_help_text[];
extern const char windows_help_text[];
extern const char* const help_text;  // this host's

// The whole of start-up, from the argument text to the end of the dialog: the
// process's exit code.
int mervyx_main(const char* argument_text);

// Looks up this host's own address into my_ip; on failure it shows the error
// box and leaves my_ip as it was.
void get_my_ip();

// From the argument text and, when it gives no address, this host's own, which
// is looked up only then: server_addr, external_addr and their texts. 0, or the
// exit code of a start-up that has no address to relay on, after its box.
int set_up_addresses(const char* argument_text);

// The argument text of a whole process command line (program name first):
// what follows the program name and the blanks and control characters behind
// it. Points into command_line.
const char* argument_text_of(const char* command_line);

// Reads the argument text into server_addr and external_addr (ports, address
// and family; my_ip without a third word): 0, or -1 for a third word that is
// no address to relay on (one that does not convert, or 0.0.0.0).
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
