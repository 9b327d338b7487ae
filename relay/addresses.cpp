// Where the relay relays.
#include "relay/addresses.h"

ipv4_address server_addr;
ipv4_address external_addr;
