// The ports file's text (ports.dat of a Windows service's state folder): the
// players' entries and their resting ports, as a start after a crash reads
// them back (relay/ports_file.h). The layout is at the top of ports_text.cpp.
#pragma once

#include "platform/net.h"

#include <cstdint>

constexpr const char ports_version_word[] = "mervyx-ports-1";  // the first line, kept by later releases
constexpr int ports_row_max = 64;                              // rows written at most, and read at most
constexpr int ports_row_size = 64;     // "entry 63 255.255.255.255:65535 255.255.255.255:65535", LF, NUL, room
constexpr int ports_text_size = 4096;  // the two header lines and 64 of the longest rows fit; no more is read
// A file written longer ago than this is not read: any port it names has
// rested for as long as a rest lasts (relay/rests.h).
constexpr std::int32_t ports_trust_seconds = 60;

// One row: an entry of a player, or a player's resting port.
struct port_row {
    int index;            // the entry's, 0 to 63; -1 for a resting port
    ipv4_address player;  // whose the port is
    std::uint16_t port;   // the internal port, host order, on the game server's address
    // clock_seconds() when the port began to rest: a rest's freeing; for an
    // entry, unused in a text formed and the write's time in a text read.
    std::int32_t since;
};

// The text of rows (at most ports_row_max), formed at clock_seconds() reading
// now and the wall clock's wall_now (clock_wall_seconds), each internal port on
// server_addr's address; a rest that has ended by now is left out. Its
// length, or -1 when it does not fit size.
int form_ports_text(const port_row* rows, int count, std::int32_t now, std::int64_t wall_now, char* buf, int size);

// The rows of text (len bytes, from a file: untrusted) that a start at now
// and wall_now may give back: none unless the header is this version's and the
// file was written less than ports_trust_seconds ago; then, of the first
// ports_row_max rows, each that reads as form_ports_text writes it, names an
// internal port on server_addr's address that is neither the game server's nor
// the external port, still rests (its age and the file's below
// ports_trust_seconds), and shares neither its player, its internal port nor
// its entry's index with another row. Their count; each one's since is made
// from now, the file's age and the row's own.
int read_ports_text(const char* text, int len, std::int32_t now, std::int64_t wall_now,
                    port_row (&rows)[ports_row_max]);
