// The relay loop: the body of the relay thread.
#pragma once

#include "platform/net.h"

// One run: set-up, passes, shut-down. 0 after the shut-down, -1 when the
// external socket could not be set up.
int main_loop();

// Creates the external socket, binds it to external_addr and watches it: the
// socket, or -1 after an error box.
net_socket init_external_socket();
// One pass of a run: the sweep, the game-server query when due, the wait, and
// at most one batch from each socket it found ready, then the replies: 0, or
// -1 when the wait failed (after its error box).
int relay_pass();

constexpr int wait_seconds = 3;                   // a pass's longest wait for traffic
constexpr int external_receive_buffer = 1 << 20;  // bytes asked for the external socket
