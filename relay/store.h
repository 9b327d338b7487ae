// The run's sockets in the service manager's store, so that a restart costs no player
// its internal port. The names (the manager takes no ':'):
//
//   external                        the external socket
//   entry-<index>-<a.b.c.d>-<port>  entry <index>'s socket, for the player at
//                                   a.b.c.d:port (entry-5-203.0.113.7-27005)
#pragma once

#include "platform/net.h"

constexpr const char external_name[] = "external";
constexpr int entry_name_size = 40;  // "entry-63-255.255.255.255-65535" and its NUL, with room

// The name entry index's socket is stored under while player holds it.
void form_entry_name(int index, const ipv4_address* player, char (&name)[entry_name_size]);
// The index (0 to 63) and player an entry's name carries, or -1.
int parse_entry_name(const char* name, ipv4_address* player);

// Into the store and out of it; once Exit is asked for, nothing is removed.
void store_entry_socket(int index, const ipv4_address* player, net_socket s);
void unstore_entry_socket(int index, const ipv4_address* player);
void store_external_socket(net_socket s);
void unstore_external_socket();
