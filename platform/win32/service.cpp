// Windows has no watchdog, socket store or journal; the service speaks in
// front_end/win32/service_front_end.cpp.
#include "platform/diag.h"
#include "platform/net.h"
#include "platform/service.h"

void service_alive() {}

bool standard_output_is_journal() { return false; }

void service_store_socket(net_socket, const char*) {}

void service_remove_socket(const char*) {}

int service_take_stored_sockets(stored_socket (&)[stored_max]) { return 0; }
