// The run's shared state: where the relay relays, the window it shows to and
// how it reports a failed socket call. app/ fills the addresses and the window
// at start-up; a run's start and end are relay/run_life.h's.
#pragma once

#include "platform/net.h"
#include "platform/text.h"
#include "platform/window.h"

// Set once by start-up before the window opens; only read afterwards.
extern ipv4_address server_addr;    // the game server
extern ipv4_address external_addr;  // where remote players reach the relay

extern window_handle main_window;  // the operator window; null until it is initialised

extern net_socket external_socket;  // the run's socket on external_addr; -1 when its set-up failed

// What an error box says failed ("init_external_socket: bind"), and which
// kind of call it was, for the front-end's word on it.
struct error_context {
    const char* text;
    failed_call call;
};

// The relay's error box contexts: the external socket's set-up (and with the
// same words the internal sockets'), and the wait with its watches.
constexpr error_context socket_context = {"init_external_socket: socket:", failed_call::socket};
constexpr error_context bind_context = {"init_external_socket: bind", failed_call::socket};
constexpr error_context select_context = {"main_loop: select", failed_call::wait};

// The modal error box for a failed socket call: "<context>: <error>\r\n",
// then the front-end's word on the address it was for (where; null when none).
// It returns once the box is dismissed: for start-up, a failed set-up and a
// failed wait, when no player is relayed.
void show_socket_error(const error_context& context, const ipv4_address* where = nullptr);
// The same box for a failed take, while players are relayed: it returns at
// once, and the window shows the box modal to itself.
void post_socket_error(const error_context& context, const ipv4_address* where = nullptr);
