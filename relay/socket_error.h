// The error box of a failed socket call: "<context>: <error>\r\n", then the front-end's word on the
// address it was for (where; null when none).
#pragma once

#include "platform/net.h"

struct error_context;

// Returns once the box is dismissed: for start-up, a failed set-up and a failed wait, when no player is relayed.
void show_socket_error(const error_context& context, const ipv4_address* where = nullptr);
// For a failed take, while players are relayed: returns at once, and the window shows the box modal to itself.
void post_socket_error(const error_context& context, const ipv4_address* where = nullptr);
