// The run's sockets in the service manager's store, so that a restart, an
// upgrade or a crash of the process costs no player its internal port: the
// names they are stored under, and their going in and out (relay/take_back.h
// takes them back).
//
//   external                        the external socket
//   entry-<index>-<a.b.c.d>-<port>  entry <index>'s socket, for the player at
//                                   a.b.c.d:port (entry-5-203.0.113.7-27005)
//
// No name holds a ':', which the manager does not take in a name.
#pragma once

#include "platform/net.h"

constexpr const char external_name[] = "external";
constexpr int entry_name_size = 40;  // "entry-63-255.255.255.255-65535" and its NUL, with room

// The name entry index's socket is stored under while player holds it.
void form_entry_name(int index, const ipv4_address* player, char (&name)[entry_name_size]);
// The index that an entry's name carries, 0 to 63, with its player: the index,
// or -1 when name is not one that form_entry_name gives.
int parse_entry_name(const char* name, ipv4_address* player);

// Entry index's socket s into the store, and out of it, under the name of its
// player. Once Exit has been asked for, nothing is removed.
void store_entry_socket(int index, const ipv4_address* player, net_socket s);
void unstore_entry_socket(int index, const ipv4_address* player);
void store_external_socket(net_socket s);
void unstore_external_socket();
