// Windows has no watchdog that wants a word per pass, no store of sockets and
// no journal. Run as a service, the program speaks with the service control
// manager in front_end/win32/service_front_end.cpp.
#include "platform/diag.h"
#include "platform/net.h"
#include "platform/service.h"

void service_alive() {}

bool standard_output_is_journal() { return false; }

void service_store_socket(net_socket, const char*) {}

void service_remove_socket(const char*) {}

int service_take_stored_sockets(stored_socket (&)[stored_max]) { return 0; }
