// Taking back the sockets that the service manager kept for the process
// before (relay/store.h names them).
#pragma once

#include "platform/net.h"

// At the set-up of a run, before the external socket is made: takes back what
// the manager handed the process at its start, which only the first run finds.
// A socket stored as an entry's becomes that entry again (relay/entries.h,
// adopt_entry) when its name parses, its index and player are not another
// name's, and it is an IPv4 datagram socket bound on the game server's address
// at a port that is neither the game server's nor the external one. Gives the
// stored external socket, when it is an IPv4 datagram socket bound at
// external_addr, or -1. Every other socket is removed from the store and closed.
net_socket take_back_sockets();
