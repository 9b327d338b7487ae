// The run's life as a table: each row is a state, an event and what follows,
// the next state and what the caller is told to do. The threads' tests
// (relay_thread_test, stop_in_set_up_test) show that this table is what runs.
#include "relay/run_life.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using st = run_state;
using ev = run_event;

// One case for run_step. The test copies before, hands the copy to run_step with event and result,
// and then compares the changed copy with after and the returned steps with done. The rows give
// their values by position, so a new or moved member here shifts the meaning of every row.
struct row {
    const char* what;
    run_life before;
    run_event event;
    // The number handed to run_step beside the event. It decides the outcome when a run ends:
    // after a Stop, 0 leaves exit code 0, while -1 leaves 1.
    int result;
    run_life after;
    // In the rows' braces the first value starts the socket layer, the third starts a thread and
    // the fifth goes on to the next run in the same thread; the last is the exit code that goes
    // with ending the dialog.
    run_steps done;
};

// A life in a given state; the rest as the row says.
run_life in(run_state s, bool stop = false, bool pending = false, bool input_ended = false, int code = 1,
            std::uint32_t number = 0)
{
    run_life l;
    l.state = s;
    l.stop_asked = stop;
    l.start_pending = pending;
    l.input_ended = input_ended;
    // The default of 1 is what a failed run leaves, so rows about a run that was stopped pass 0
    // where they expect that to have changed.
    l.no_run_exit_code = code;
    // One number fills both counters, so a row whose counters differ must set one of them itself,
    // as the row for the passes' end does.
    l.runs_begun = number;
    l.live_number = number;
    // Any state but idle implies that a run was begun. An idle life made here has had none, so
    // rows that are idle after a run wrap it in with_ran.
    l.ran = s != st::idle;
    return l;
}

// Takes the life by value and returns the changed copy, so the helpers nest inside a row:
// with_park(with_exit(in(...))) sets both marks.
run_life with_exit(run_life l)
{
    l.exit_asked = true;
    return l;
}

run_life with_park(run_life l)
{
    l.park_asked = true;
    return l;
}

run_life with_ran(run_life l)
{
    // Needed for idle lives alone, since in() has already set this for the other states.
    l.ran = true;
    return l;
}

constexpr run_steps nothing{};
// The fourth step by itself. The rows expect it for a Stop in any state, even with no run there to
// cancel.
constexpr run_steps cancel{false, false, false, true, false, false, 0};

// Rows are independent of each other and their order carries no meaning. Several come in pairs
// that differ in one value to pin down what decides: a run's end with result 0 leaves code 0 if a
// Stop was asked and 1 if not.
const std::vector<row> rows = {
    {"Start with no run starts one, with the socket layer",
     in(st::idle, true),
     ev::start,
     0,
     in(st::setting_up),
     {true, false, true, false, false, false, 0}},
    {"the window's opening starts the first run on start-up's socket layer",
     in(st::idle),
     ev::first_start,
     0,
     in(st::setting_up),
     {false, false, true, false, false, false, 0}},
    {"Start while setting up starts no second run", in(st::setting_up, true), ev::start, 0, in(st::setting_up, true),
     nothing},
    {"Start while running starts no second run", in(st::running, false, false, false, 1, 4), ev::start, 0,
     in(st::running, false, false, false, 1, 4), nothing},
    {"Start while ending is the next run's: pending, and a Stop before it was the ended run's", in(st::ending, true),
     ev::start, 0, in(st::ending, false, true), nothing},
    {"Stop while setting up is this run's", in(st::setting_up), ev::stop, 0, in(st::setting_up, true), cancel},
    {"Stop while running", in(st::running), ev::stop, 0, in(st::running, true), cancel},
    {"Stop after a pending Start is the next run's", in(st::ending, false, true), ev::stop, 0,
     in(st::ending, true, true), cancel},
    {"Stop with no run", with_ran(in(st::idle)), ev::stop, 0, with_ran(in(st::idle, true)), cancel},
    {"Exit while running ends the run and the dialog with 0",
     in(st::running),
     ev::exit,
     0,
     with_exit(in(st::running, true)),
     {false, false, false, true, false, true, 0}},
    {"a service stop's Exit ends the run as Exit does, and parks its store",
     in(st::running),
     ev::parking_exit,
     0,
     with_park(with_exit(in(st::running, true))),
     {false, false, false, true, false, true, 0}},
    {"a service stop after an Exit parks nothing: the first Exit is the one that counts",
     with_exit(in(st::running, true)),
     ev::parking_exit,
     0,
     with_exit(in(st::running, true)),
     {false, false, false, true, false, true, 0}},
    {"Exit with no run after a failed one still ends with 0",
     with_ran(in(st::idle)),
     ev::exit,
     0,
     with_exit(with_ran(in(st::idle, true))),
     {false, false, false, true, false, true, 0}},
    {"the end of input while running waits for the run", in(st::running), ev::input_ended, 0,
     in(st::running, false, false, true), nothing},
    {"the end of input while setting up keeps the run", in(st::setting_up), ev::input_ended, 0,
     in(st::setting_up, false, false, true), nothing},
    {"the end of input with no run after a Stop ends with 0",
     with_ran(in(st::idle, true, false, false, 0)),
     ev::input_ended,
     0,
     with_ran(in(st::idle, true, false, true, 0)),
     {false, false, false, false, false, true, 0}},
    {"the end of input with no run after a failed one ends with 1",
     with_ran(in(st::idle)),
     ev::input_ended,
     0,
     with_ran(in(st::idle, false, false, true)),
     {false, false, false, false, false, true, 1}},
    {"a set-up done begins the passes under the next number", in(st::setting_up, false, false, false, 1, 6),
     ev::relaying, 0, in(st::running, false, false, false, 1, 7), nothing},
    {"the numbers skip 0 as they wrap", in(st::setting_up, false, false, false, 1, 0xFFFFFFFFu), ev::relaying, 0,
     in(st::running, false, false, false, 1, 1), nothing},
    {"the passes' end takes the number", in(st::running, true, false, false, 1, 3), ev::relaying_ends, 0,
     [] {
         run_life l = in(st::running, true, false, false, 1, 3);
         // Only the live number goes back to 0; runs_begun stays 3, so the next run is to get 4.
         // This is also why the numbers skip 0 as they wrap: a live 0 means that no passes are
         // under way.
         l.live_number = 0;
         return l;
     }(),
     nothing},
    {"the shut-down enables Start again", in(st::running, true), ev::shut_down, 0, in(st::ending, true), nothing},
    {"a failed set-up ends as well", in(st::setting_up), ev::shut_down, 0, in(st::ending), nothing},
    {"a run ended by a Stop leaves 0", in(st::ending, true), ev::run_ended, 0,
     with_ran(in(st::idle, true, false, false, 0)), nothing},
    {"a run whose wait failed leaves 1", in(st::ending, false, false, false, 0), ev::run_ended, 0,
     with_ran(in(st::idle)), nothing},
    {"a run that could not set up leaves 1 though stopped", in(st::ending, true, false, false, 0), ev::run_ended, -1,
     with_ran(in(st::idle, true)), nothing},
    {"a run's end after the end of input ends the dialog",
     in(st::ending, true, false, true),
     ev::run_ended,
     0,
     with_ran(in(st::idle, true, false, true, 0)),
     {false, false, false, false, false, true, 0}},
    {"a run's end with a Start pending goes on to the next run, with the socket layer",
     in(st::ending, false, true),
     ev::run_ended,
     0,
     in(st::setting_up, false, false, false, 1),
     {true, false, false, false, true, false, 0}},
    {"a Stop after the pending Start is kept for the run it begins",
     in(st::ending, true, true),
     ev::run_ended,
     0,
     in(st::setting_up, true, false, false, 0),
     {true, false, false, false, true, false, 0}},
    {"a thread that would not start leaves no run, releasing the press's socket layer",
     in(st::setting_up),
     ev::thread_failed,
     1,
     with_ran(in(st::idle)),
     {false, true, false, false, false, false, 0}},
};

TEST(run_life, each_state_and_event_gives_the_next_state_and_its_steps)
{
    for (const row& r : rows) {
        // Puts the row's description into each failure message, which would otherwise give the
        // same source line for all rows.
        SCOPED_TRACE(r.what);
        // run_step changes the life it is given, and the rows are const, so each row works on a
        // copy.
        run_life l = r.before;
        run_steps s = run_step(l, r.event, r.result);
        // Expectations rather than assertions: a row with a wrong state still has its steps
        // checked, and the rows after it still run.
        EXPECT_TRUE(l == r.after) << "the next state";
        EXPECT_TRUE(s == r.done) << "what is done";
    }
}

// A Start pressed as the ended run's thread leaves meets it either still there
// or gone: either way exactly one socket layer start and one run follow.
TEST(run_life, start_as_a_run_leaves_gives_the_next_run_one_socket_layer_in_either_order)
{
    // Press first: the Start turns pending and the run's end answers with run_again. Press second:
    // the run's end leaves idle and the Start answers with start_thread.
    for (bool press_first : {true, false}) {
        SCOPED_TRACE(press_first ? "press while the thread is there" : "press after it has gone");
        // The ended run was stopped, so the test also sees whether that Stop leaks into the next
        // run.
        run_life l = in(st::ending, true);
        // The two calls share l and must stay separate statements in this order: the second event
        // has to meet the state that the first one left.
        run_steps a = run_step(l, press_first ? ev::start : ev::run_ended);
        run_steps b = run_step(l, press_first ? ev::run_ended : ev::start);
        EXPECT_EQ(l.state, st::setting_up);
        EXPECT_FALSE(l.stop_asked);
        // The steps are bools, which add up as 0 or 1, so the sum counts how often the socket
        // layer is started over both events. A sum of 2 would be a start too many, 0 a run without
        // a socket layer.
        EXPECT_EQ(a.start_socket_layer + b.start_socket_layer, 1);
        // A run can begin in a new thread or in the one that is leaving, so both kinds are counted
        // across both events.
        EXPECT_EQ(a.start_thread + b.start_thread + a.run_again + b.run_again, 1) << "one run, not two or none";
    }
}

}  // namespace
