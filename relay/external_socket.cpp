// The run's socket on external_addr.
#include "relay/external_socket.h"

net_socket external_socket = no_socket;
