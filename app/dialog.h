// The operator window's logic: what Initialise, Start, Stop and Exit do.
#pragma once

#include "platform/window.h"

#include <atomic>

// Whether a relay thread is setting up or running: Start starts no second one.
extern std::atomic<int> relay_thread_active;

int dialog_proc(window_handle w, unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);

// Starts the relay thread unless one is already setting up or running, first
// starting the socket layer when start_socket_layer is set (Start: the last
// run released it).
void start_relay_thread(bool start_socket_layer);
