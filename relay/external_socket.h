// The run's socket on external_addr, which players send to.
#pragma once

#include "platform/net.h"

extern net_socket external_socket;  // -1 when its set-up failed
