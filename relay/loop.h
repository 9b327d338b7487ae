// The relay loop: the body of the relay thread.
#pragma once

#include "platform/net.h"

// One run: set-up, passes, shut-down. 0, or -1 when the external socket failed.
int main_loop();

// The external socket, bound and watched: the socket, or -1 after an error box.
net_socket init_external_socket();
// One pass: sweep, query when due, wait, a batch from each ready socket, replies: 0 or -1.
int relay_pass();

constexpr int wait_seconds = 3;                   // a pass's longest wait for traffic
constexpr int external_receive_buffer = 1 << 20;  // bytes asked for the external socket
