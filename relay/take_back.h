// Taking back the sockets that the service manager kept for the process before.
#pragma once

#include "platform/net.h"

// At the first run's set-up: each sound entry's socket becomes its entry again, and the
// stored external socket is given (or -1); every other socket is unstored and closed.
net_socket take_back_sockets();
