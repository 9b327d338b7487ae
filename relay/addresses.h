// Where the relay relays: set once by start-up before the window opens, only read afterwards.
#pragma once

#include "platform/net.h"

extern ipv4_address server_addr;    // the game server
extern ipv4_address external_addr;  // where remote players reach the relay
