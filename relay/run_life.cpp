// A run's life: the table of state x event, and the one lock it runs under.
#include "relay/run_life.h"

#include "platform/net.h"

#include <mutex>

std::atomic<int> stop_requested;
std::atomic<int> exit_requested;
std::atomic<int> park_requested;
std::atomic<int> run_ending;
std::atomic<std::uint32_t> live_run;
std::atomic<int> relay_thread_active;

namespace {

// Held only for an event's few lines, never across a window operation: the
// window's thread takes it for every press.
std::mutex life_lock;
run_life life;

void begin_run(run_life& l)
{
    l.state = run_state::setting_up;
    l.stop_asked = false;
    l.ran = true;
}

run_steps start(run_life& l, bool start_socket_layer)
{
    run_steps s;
    if (l.state == run_state::idle) {
        begin_run(l);
        s.start_socket_layer = start_socket_layer;
        s.start_thread = true;
    } else if (l.state == run_state::ending) {
        // The ended run's thread is still leaving: this press is the next
        // run's, and that thread starts the socket layer for it.
        l.start_pending = true;
        l.stop_asked = false;
    }
    return s;
}

run_steps run_ended(run_life& l, int result)
{
    run_steps s;
    // A run that could not set up, or whose loop ended with no stop asked
    // for (its wait failed), failed.
    l.no_run_exit_code = result < 0 || !l.stop_asked ? 1 : 0;
    if (l.start_pending) {
        l.start_pending = false;
        l.state = run_state::setting_up;
        s.start_socket_layer = true;
        s.run_again = true;
        return s;
    }
    l.state = run_state::idle;
    s.end_dialog = l.input_ended;
    s.code = l.no_run_exit_code;
    return s;
}

// With no input left and no run active nobody can start one. A run still
// setting up counts as active, so a service whose input is empty from the
// first moment keeps relaying.
run_steps input_ended(run_life& l)
{
    run_steps s;
    l.input_ended = true;
    s.end_dialog = l.state == run_state::idle;
    s.code = l.no_run_exit_code;
    return s;
}

int ending_flag(const run_life& l)
{
    return l.state == run_state::ending || (l.state == run_state::idle && l.ran) ? 1 : 0;
}

// Writes what the event changed, and a Stop's and an Exit's flags each time
// they are asked. Exit before Stop: the run that sees the stop sees the exit
// too, and removes nothing from the store as it closes its sockets.
void publish(const run_life& was, const run_life& l, run_event event)
{
    bool asked = event == run_event::stop || event == run_event::exit || event == run_event::parking_exit;
    // The park before the exit: the run that sees its Exit knows whether to park.
    if (l.park_asked)
        park_requested.store(1);
    if (event == run_event::exit || event == run_event::parking_exit)
        exit_requested.store(1);
    if (asked || l.stop_asked != was.stop_asked)
        stop_requested.store(l.stop_asked ? 1 : 0);
    if (ending_flag(l) != ending_flag(was))
        run_ending.store(ending_flag(l));
    if (l.live_number != was.live_number)
        live_run.store(l.live_number);
    if ((l.state == run_state::idle) != (was.state == run_state::idle))
        relay_thread_active.store(l.state == run_state::idle ? 0 : 1);
}

run_steps step_table(run_life& l, run_event event, int result)
{
    run_steps s;
    switch (event) {
    case run_event::start: return start(l, true);
    case run_event::first_start: return start(l, false);
    case run_event::parking_exit:
        // An Exit already asked is the one that counts: a park comes only as the first.
        if (!l.exit_asked)
            l.park_asked = true;
        [[fallthrough]];
    case run_event::exit:
        l.exit_asked = true;
        s.end_dialog = true;
        [[fallthrough]];
    case run_event::stop:
        l.stop_asked = true;
        s.cancel_blocking = true;
        return s;
    case run_event::input_ended: return input_ended(l);
    case run_event::relaying:
        if (l.state == run_state::setting_up)
            l.state = run_state::running;
        if (++l.runs_begun == 0)
            ++l.runs_begun;
        l.live_number = l.runs_begun;
        return s;
    case run_event::relaying_ends: l.live_number = 0; return s;
    case run_event::shut_down:
        if (l.state != run_state::idle)
            l.state = run_state::ending;
        return s;
    case run_event::run_ended: return run_ended(l, result);
    case run_event::thread_failed:
        l.state = run_state::idle;
        s.stop_socket_layer = result != 0;
        s.end_dialog = l.input_ended;
        s.code = l.no_run_exit_code;
        return s;
    }
    return s;
}

}  // namespace

run_steps run_step(run_life& l, run_event event, int result)
{
    run_steps s = step_table(l, event, result);
    if (!s.end_dialog)
        s.code = 0;
    return s;
}

run_steps run_happens(run_event event, int result)
{
    std::lock_guard<std::mutex> hold(life_lock);
    run_life was = life;
    run_steps s = run_step(life, event, result);
    publish(was, life, event);
    // Under the lock: the press that finds no run and the run that leaves
    // agree on who starts the socket layer for the next run.
    if (s.start_socket_layer)
        net_startup();
    if (s.cancel_blocking)
        net_cancel_blocking_call();
    if (s.stop_socket_layer)
        net_cleanup();
    return s;
}
