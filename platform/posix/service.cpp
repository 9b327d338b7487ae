// sd_notify for the service manager: READY, STATUS and the watchdog's word.
#include "platform/posix/service.h"

#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef MERVYX_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

// Whether a service manager listens; read once, before main.
const bool service_listens = std::getenv("NOTIFY_SOCKET") != nullptr;
std::atomic<bool> ready_sent{false};
std::int64_t last_alive_ms = -1;  // relay thread only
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

// One word a second is plenty against a WatchdogSec of a minute or more, and
// costs a clock reading per pass; without a manager not even that.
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
