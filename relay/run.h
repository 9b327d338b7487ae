// The run's shared state: where the relay relays, the window it shows to, how
// it reports a failed socket call, and the flags that start and end a run. The
// relay owns it; app/ fills the addresses and the window at start-up and asks
// for a run's start and end through the calls below.
#pragma once

#include "platform/net.h"
#include "platform/text.h"
#include "platform/window.h"

#include <atomic>

// Set once by start-up before the window opens; only read afterwards.
extern ipv4_address server_addr;    // the game server
extern ipv4_address external_addr;  // where remote players reach the relay

extern window_handle main_window;  // the operator window; null until it is initialised

extern net_socket external_socket;  // the run's socket on external_addr; -1 when its set-up failed

// What an error box says failed ("init_external_socket: bind"), and which
// kind of call it was, for the front-end's word on it.
struct error_context {
    const char* text;
    failed_call call;
};

// The relay's error box contexts: the external socket's set-up (and with the
// same words the internal sockets'), and the wait with its watches.
constexpr error_context socket_context = {"init_external_socket: socket:", failed_call::socket};
constexpr error_context bind_context = {"init_external_socket: bind", failed_call::socket};
constexpr error_context select_context = {"main_loop: select", failed_call::wait};

// The modal error box for a failed socket call: "<context>: <error>\r\n",
// then the front-end's word on the address it was for (where; null when none).
// It returns once the box is dismissed: for start-up, a failed set-up and a
// failed wait, when no player is relayed.
void show_socket_error(const error_context& context, const ipv4_address* where = nullptr);
// The same box for a failed take, while players are relayed: it returns at
// once, and the window shows the box modal to itself.
void post_socket_error(const error_context& context, const ipv4_address* where = nullptr);

// Non-zero asks the current run to end; cleared by the press that starts a run,
// before its thread starts.
extern std::atomic<int> stop_requested;
// Non-zero once the run is past its passes (or its set-up failed): Start is
// enabled again although the relay thread has not yet returned.
extern std::atomic<int> run_ending;

// The window's side calls these under its run lock, so that a press and the
// end of a run are ordered.
//
// A Start that starts a run, before the run's thread exists: no Stop asked for
// and not ending, so a Stop that comes after it, even while the run still sets
// up, is this run's.
void arm_run();
// A Start while the last run is ending is the next run's press: it clears the
// stop flag now. The ending flag stays until that thread goes on to the next
// run (begin_pending_run), so that a second press meanwhile is pending too.
void arm_pending_run();
void begin_pending_run();
// Stop and Exit: asks the run to end, and aborts a blocking call of the socket
// layer that would hold it.
void request_stop();
// Exit: the process ends with its run. Its sockets stay in the service
// manager's store (nothing is removed from now on), so that the next process
// takes them back; the manager empties the store itself when the unit stops.
void request_exit();
extern std::atomic<int> exit_requested;  // set by request_exit, never cleared
