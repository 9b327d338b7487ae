// The messages by which a Windows service's stored sockets go to its holder
// and on to its successor (platform/win32/park.cpp, holder.cpp). Host-free, so
// that every host's tests read them; only Windows sends them.
//
//   offset 0   4 bytes  version word 0x3158564D, little-endian; later releases keep it
//   offset 4   4 bytes  kind: 1 sockets, 2 held (holder to service), 3 taken (successor to holder)
//   offset 8   4 bytes  sockets: the count n of records that follow (at most stored_max); else 0
//   offset 12  n records of hand_over_record_size bytes:
//     offset 0    628 bytes  the socket as the receiving process makes it (WSAPROTOCOL_INFOW)
//     offset 628  256 bytes  its name in the store, NUL-padded
#pragma once

#include "platform/service.h"

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t hand_over_version = 0x3158564D;
constexpr int hand_over_header_size = 12;
constexpr int socket_info_size = 628;
constexpr int hand_over_record_size = socket_info_size + stored_name_size;
constexpr int hand_over_max_size = hand_over_header_size + stored_max * hand_over_record_size;

enum class hand_over_kind : std::uint32_t { sockets = 1, held = 2, taken = 3 };

struct socket_info {
    unsigned char bytes[socket_info_size];
};

// The header of a message of kind with count records, into out.
void form_hand_over_header(hand_over_kind kind, int count, unsigned char* out);
// The count of records after a header of kind, or -1 when in is no such header.
int read_hand_over_header(const unsigned char* in, hand_over_kind kind);
// One record: the socket and the name it is stored under (a name of the
// store's, which fits with its NUL).
void form_hand_over_record(const socket_info* info, const char* name, unsigned char* out);
// Reads a record: true with info and name when its name is one the store
// could hold (letters, digits, '.', '-', '_', NUL-ended and padded).
bool read_hand_over_record(const unsigned char* in, socket_info* info, char (&name)[stored_name_size]);
