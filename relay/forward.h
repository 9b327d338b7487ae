// Forwarding (forward.cpp): players to the game server through their entries'
// sockets, and the game server's replies back through the external socket.
#pragma once

#include "platform/net.h"

constexpr int datagram_size = 16384;  // a longer datagram is dropped, on every socket

constexpr const char not_from_server_text[] =
    "handle_internal_to_external: received packet not from server (dropping it)\r\n";

// Each handler takes up to batch_size datagrams from its socket (one on hosts
// without batches) and applies the rules to each in arrival order.
constexpr int batch_size = net_batch_max;
// The external socket's batch: each player's datagrams leave for the game server
// before the handler returns.
void handle_external_to_internal();
// One entry's batch: the game server's datagrams are gathered for send_replies.
void handle_internal_to_external(int index);
// Sends what handle_internal_to_external gathered, from the external socket in
// as few calls as the host allows. The loop calls it once a pass.
void send_replies();
