// The run's sockets in the service manager's store, so that a restart, an
// upgrade or a crash of the process costs no player its internal port: the
// names they are stored under, and the take-back at a process's first run.
//
//   external                        the external socket
//   entry-<index>-<a.b.c.d>-<port>  entry <index>'s socket, for the player at
//                                   a.b.c.d:port (entry-5-203.0.113.7-27005)
//
// No name holds a ':', which the manager does not take in a name.
#pragma once

#include "platform/platform.h"

constexpr const char external_name[] = "external";
constexpr int entry_name_size = 40;  // "entry-63-255.255.255.255-65535" and its NUL, with room

// The name entry index's socket is stored under while player holds it.
void form_entry_name(int index, const ipv4_address* player, char (&name)[entry_name_size]);
// The index that an entry's name carries, 0 to 63, with its player: the index,
// or -1 when name is not one that form_entry_name gives.
int parse_entry_name(const char* name, ipv4_address* player);

// Entry index's socket into the store, and out of it, while the entry still
// holds its player. Once Exit has been asked for, nothing is removed.
void store_entry_socket(int index);
void unstore_entry_socket(int index);
void store_external_socket(net_socket s);
void unstore_external_socket();

// At the set-up of a run, before the external socket is made: takes back what
// the manager handed the process at its start, which only the first run finds.
// A socket stored as an entry's becomes that entry again (relay/entries.h,
// keep_entry) when its name parses, its index and player are not another
// name's, and it is an IPv4 datagram socket bound on the game server's address
// at a port that is neither the game server's nor the external one. Gives the
// stored external socket, when it is an IPv4 datagram socket bound at
// external_addr, or -1. Every other socket is removed from the store and closed.
net_socket take_back_sockets();
