// What an error box says failed, with the kind of call for the front-end's word on it.
#pragma once

#include "common/failed_call.h"

struct error_context {
    const char* text;  // "init_external_socket: bind"
    failed_call call;
};

// The external socket's set-up (in the same words the internal sockets'), and the wait with its watches.
constexpr error_context socket_context = {"init_external_socket: socket:", failed_call::socket};
constexpr error_context bind_context = {"init_external_socket: bind", failed_call::socket};
constexpr error_context select_context = {"main_loop: select", failed_call::wait};
