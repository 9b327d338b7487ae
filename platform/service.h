// The service manager: systemd's watchdog and its store of sockets. The host
// backends (posix/service.cpp, win32/service.cpp) define these; without a
// manager listening, or on Windows, they do nothing. C linkage, as in net.h.
#pragma once

#include "platform/net.h"

constexpr int stored_name_size = 256;  // a name and its NUL: the manager's names have at most 255
constexpr int stored_max = 128;        // sockets taken at once; the units let 65 be stored
struct stored_socket {
    net_socket sock;
    char name[stored_name_size];  // the name it was stored under, as the manager gives it
};

extern "C" {

// Tells a service manager that watches the process (systemd's watchdog) that
// the relay loop still makes its passes: called once per pass, it sends at most
// one word a second, and nothing at all when no manager listens.
void service_alive();

// The service manager's store of sockets (systemd's file-descriptor store): it
// holds them open, bound and with what they queued, while no process runs, and
// hands them to the next process it starts, so a restart or a crash costs no
// socket its port. Without a manager listening (or on Windows) nothing is
// stored, removed or handed over. Names hold letters, digits, '.', '-', '_'.
// systemd drops a stored socket at its first error (EPOLLERR), so no socket
// that may be stored is ever connected or given IP_RECVERR: unconnected, a
// datagram socket shows no error of a refused send.
//
// Puts a copy of s in the store under name (FDSTORE=1); s stays the caller's.
void service_store_socket(net_socket s, const char* name);
// Takes every socket stored under name out of the store (FDSTOREREMOVE=1).
// Whatever this process closes, a socket that the store still holds keeps its
// port bound: so this comes before the close.
void service_remove_socket(const char* name);
// The sockets that the manager handed this process at its start (LISTEN_FDS,
// LISTEN_PID and LISTEN_FDNAMES), at most stored_max of them into out: their
// count. They were taken, and the variables with them, before the process
// opened anything of its own (POSIX: service_take_handed_sockets), so no child
// inherits them; beyond stored_max, each was removed from the store and closed
// then. The first call gives them; every later call gives 0.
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
