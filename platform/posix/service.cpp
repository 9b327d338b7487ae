// sd_notify for the service manager: READY, STATUS, the watchdog's word and
// the store of sockets.
#include "platform/posix/service.h"

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/service.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#ifdef MERVYX_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

// Whether a service manager listens; read once, before main.
const bool service_listens = std::getenv("NOTIFY_SOCKET") != nullptr;
std::atomic<bool> ready_sent{false};
std::int64_t last_alive_ms = -1;  // relay thread only
// What the manager handed over, taken at the start of the process and given
// to the first run's set-up; written before any thread starts.
stored_socket handed[stored_max];
int handed_count;
constexpr std::int64_t alive_interval_ms = 1000;

void notify(const char* state)
{
#ifdef MERVYX_SYSTEMD
    (void)sd_notify(0, state);
#else
    (void)state;
#endif
}

}  // namespace

void service_ready()
{
    if (service_listens && !ready_sent.exchange(true))
        notify("READY=1");
}

void service_status(const char* text)
{
    if (!service_listens)
        return;
    char state[1100];
    std::snprintf(state, sizeof state, "STATUS=%s", text);
    notify(state);
}

// One word a second is plenty against the units' WatchdogSec of 10 s, at a clock reading a pass.
void service_alive()
{
    if (!service_listens)
        return;
    std::int64_t now = clock_real_ms();
    if (last_alive_ms >= 0 && now - last_alive_ms < alive_interval_ms)
        return;
    last_alive_ms = now;
    notify("WATCHDOG=1");
}

// One socket a message: a name goes with the socket it names, and the calls
// come only at a take or a free, never per datagram.
void service_store_socket(net_socket s, const char* name)
{
    if (!service_listens)
        return;
    char state[stored_name_size + 32];
    std::snprintf(state, sizeof state, "FDSTORE=1\nFDNAME=%s", name);
#ifdef MERVYX_SYSTEMD
    int fd = static_cast<int>(s);
    (void)sd_pid_notify_with_fds(0, 0, state, &fd, 1);
#else
    (void)s;
#endif
}

void service_remove_socket(const char* name)
{
    if (!service_listens)
        return;
    char state[stored_name_size + 32];
    std::snprintf(state, sizeof state, "FDSTOREREMOVE=1\nFDNAME=%s", name);
    notify(state);
}

void service_take_handed_sockets()
{
#ifdef MERVYX_SYSTEMD
    if (!service_listens || handed_count > 0)
        return;
    // The library checks LISTEN_PID and unsets the variables; a number not open fails the
    // whole call, so an environment that claims more than it passed hands over nothing.
    char** names = nullptr;
    int n = sd_listen_fds_with_names(1, &names);
    if (n <= 0 || names == nullptr)
        return;
    for (int i = 0; i < n; i++) {
        int fd = SD_LISTEN_FDS_START + i;
        if (handed_count < stored_max) {
            handed[handed_count].sock = fd;
            std::snprintf(handed[handed_count].name, stored_name_size, "%s", names[i]);
            handed_count++;
        } else {
            service_remove_socket(names[i]);
            (void)close(fd);
        }
    }
    for (int i = 0; i < n; i++)
        std::free(names[i]);
    std::free(names);
#endif
}

int service_take_stored_sockets(stored_socket (&out)[stored_max])
{
    int n = handed_count;
    handed_count = 0;
    for (int i = 0; i < n; i++)
        out[i] = handed[i];
    return n;
}

// systemd keeps the store across a restart and empties it at a stop: nothing is parked.
void service_mark_parking_stop() {}
bool service_stop_parks() { return false; }
void service_park_store() {}
