// The announcement thread. The relay thread hands it work without a lock: the signal is
// given only when `asked` was clear, so answers during an announcement make one more.
// Started at the first answer, it lives as long as the process; Exit does not wait.
#include "relay/announcement.h"

#include "common/resource.h"
#include "master/announce.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "relay/addresses.h"
#include "relay/figures.h"
#include "relay/main_window.h"
#include "relay/run_life.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

std::atomic<std::uint32_t> asked;  // the run whose answer asked for an announcement; 0: none
std::atomic<bool> announcing;      // the thread is taking or making one
std::atomic<bool> thread_started;
thread_signal work_signal;  // made before the thread starts, never changed after
// Held while an announcement sets its field, and by a run's end, so that no
// field is set once the run has ended. I keep it apart from the run's own
// lock because this one is held across a window operation, which a press
// (holding the run's lock on the window's thread) must never wait behind.
std::mutex field_lock;

// By the text, not its address: each file has a copy of a header's constant.
announcement_outcome outcome_of(const announce_report& report)
{
    if (report.why == nullptr)
        return announced_listed;
    if (std::strcmp(report.why, refused_text) == 0)
        return announced_refused;
    if (std::strcmp(report.why, no_answer_text) == 0)
        return announced_no_answer;
    if (std::strcmp(report.why, cut_short_text) == 0)
        return announced_cut_short;
    return announced_failed;
}

void announce(std::uint32_t run)
{
    // A run's end releases the socket layer (on Windows the last release
    // closes every socket): the announcement holds it for its own sockets, so
    // one under way at a Stop still finishes within its bounds.
    net_startup();
    announce_report report;
    int result = submit_server(net_ntohs(external_addr.port), &report);
    net_cleanup();
    count_announcement(outcome_of(report));
    if (report.master_file[0] != '\0')
        window_tell_cause(main_window, report.master_file);
    {
        std::lock_guard<std::mutex> hold(field_lock);
        if (live_run.load() == run)
            window_set_text(main_window, IDC_SERVER_PUBLIC, result < 0 ? "No" : "Yes");
    }
    if (report.failure[0] != '\0')
        window_tell_cause(main_window, report.failure);
}

void announcement_thread()
{
    for (;;) {
        thread_signal_take(work_signal);
        announcing.store(true);
        std::uint32_t run = asked.exchange(0);
        // An answer of a run that has ended before its announcement began
        // makes none: that run's relay is gone.
        if (run != 0 && run == live_run.load())
            announce(run);
        announcing.store(false);
    }
}

// Only relay threads come here, one at a time.
bool start_thread()
{
    if (thread_started.load())
        return true;
    if (work_signal == nullptr)
        work_signal = thread_signal_make();
    if (work_signal == nullptr || thread_start(announcement_thread) < 0)
        return false;
    thread_started.store(true);
    return true;
}

}  // namespace

void announcement_run_begins() { run_happens(run_event::relaying); }

void announcement_run_ends()
{
    std::lock_guard<std::mutex> hold(field_lock);
    run_happens(run_event::relaying_ends);
}

int hand_over_announcement()
{
    if (!start_thread())
        return -1;
    if (asked.exchange(live_run.load()) == 0)
        thread_signal_give(work_signal);
    return 0;
}

bool announcement_idle() { return asked.load() == 0 && !announcing.load(); }
