// A run's life in one place: Start, Stop, Exit, the end of input and a run's
// end are events on one state under one lock. The window's side, the console's
// input and signals, and the relay thread itself call them.
#pragma once

#include <atomic>
#include <cstdint>

enum class run_state { idle, setting_up, running, ending };

enum class run_event {
    start,          // Start pressed: the last run released the socket layer
    first_start,    // the window opens: start-up started the socket layer
    stop,           // Stop
    exit,           // Exit: the process ends with its run
    parking_exit,   // Exit of a Windows service's stop: the run's store goes to a holder for the next process
    input_ended,    // nobody can press Start any more
    relaying,       // the run has set up: its passes begin, under a new number
    relaying_ends,  // the run's passes are over: its number goes
    shut_down,      // the run has closed its sockets (or failed its set-up): Start is enabled again
    run_ended,      // main_loop has returned its result; the relay thread goes on or leaves
    thread_failed,  // the relay thread for a Start could not be started
};

// The state an event sees and changes.
struct run_life {
    run_state state = run_state::idle;
    bool start_pending = false;  // Start came while ending: the relay thread runs again
    bool stop_asked = false;     // cleared by the Start that begins a run, so a Stop during its set-up is its own
    bool exit_asked = false;     // never cleared: entries and the store freeze
    bool park_asked = false;     // the Exit parks the store before the run closes its sockets
    bool input_ended = false;
    bool ran = false;               // a run has started since the process began
    int no_run_exit_code = 1;       // what the dialog ends with once no run is active; 0 after a run ended by a Stop
    std::uint32_t runs_begun = 0;   // numbers the runs' passes; 0 is no run
    std::uint32_t live_number = 0;  // the run that relays now, 0 when none
    bool operator==(const run_life&) const = default;
};

// What the caller does after an event, outside the table.
struct run_steps {
    bool start_socket_layer = false;  // before the run's thread starts or goes on
    bool stop_socket_layer = false;   // the thread that a press would have started did not start
    bool start_thread = false;        // a relay thread for the new run
    bool cancel_blocking = false;     // abort a blocking call of the socket layer that holds the run
    bool run_again = false;           // the relay thread goes on to the pending run
    bool end_dialog = false;          // with code
    int code = 0;
    bool operator==(const run_steps&) const = default;
};

// The table: the next state and what is done. result is main_loop's for
// run_ended, and for thread_failed whether the press started the socket layer.
run_steps run_step(run_life& life, run_event event, int result = 0);

// The process's run, under its lock: the event's steps, with the socket
// layer's done. Starting the thread and ending the dialog are left to the
// caller, outside the lock (a thread that fails to start is thread_failed).
run_steps run_happens(run_event event, int result = 0);

// Read without the lock, at every pass and every datagram: the owner writes
// them under its lock as the state changes.
extern std::atomic<int> stop_requested;       // the current run is asked to end
extern std::atomic<int> exit_requested;       // Exit was asked; never cleared
extern std::atomic<int> park_requested;       // that Exit parks the store (service_park_store); never cleared
extern std::atomic<int> run_ending;           // past its passes, or no run since one has been
extern std::atomic<std::uint32_t> live_run;   // the number of the run that relays; 0 when none
extern std::atomic<int> relay_thread_active;  // a run is setting up, running or ending
