// The service manager: its watchdog and its store of sockets; no-ops without one.
#pragma once

#include "platform/net.h"

constexpr int stored_name_size = 256;  // a name and its NUL: the manager's names have at most 255
constexpr int stored_max = 128;        // sockets taken at once; the units let 65 be stored
struct stored_socket {
    net_socket sock;
    char name[stored_name_size];  // the name it was stored under, as the manager gives it
};

extern "C" {

// Once per pass: tells the watchdog the loop still runs, at most once a second.
void service_alive();

// The store holds sockets bound across a restart. It drops one at its first error, so I
// never connect a socket that may be stored nor give it IP_RECVERR.
//
// Puts a copy of s in the store under name (FDSTORE=1); s stays the caller's.
void service_store_socket(net_socket s, const char* name);
// Takes name's sockets out of the store: before the close, or the port stays bound.
void service_remove_socket(const char* name);
// The sockets handed to this process at its start, at most stored_max: their count at
// the first call, 0 after.
int service_take_stored_sockets(stored_socket (&out)[stored_max]);

// A Windows service's stop (not a shutdown) parks the store for the next
// process: the front-end marks the stop before it presses Exit, and the Exit
// is then a parking one (relay/run_life.h). Never marked on POSIX hosts,
// where the service manager keeps the store itself.
void service_mark_parking_stop();
bool service_stop_parks();
// Hands what the store holds to a holder process that keeps it open for the
// service's successor (platform/win32/park.cpp), on the relay thread after its
// last pass and before it closes the run's sockets: the sockets stay this
// process's too, and are closed as ever. Nothing on POSIX hosts.
void service_park_store();

}  // extern "C"
