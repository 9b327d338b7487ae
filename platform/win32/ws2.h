// The two calls of Windows Sockets 2 that hand a socket to another process.
// The backend stays Winsock 1.1 (wsock32): ws2_32 and wsock32 both export
// select, recvfrom and sendto, so linking both would leave the choice to the
// link order. These two are looked up in ws2_32 when first used instead; the
// sockets are the same handles either way.
#pragma once

#include "platform/hand_over.h"
#include "platform/net.h"

// Fills info so that process pid can make s its own: 0, or -1.
int ws2_duplicate_socket(net_socket s, unsigned long pid, socket_info* info);
// This process's socket from what another gave for it, or no_socket.
net_socket ws2_socket_from(const socket_info* info);
