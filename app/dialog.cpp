// The operator window's logic. It only ever starts the relay thread and asks
// the run to stop: the relay thread keeps the fields and buttons current itself.
#include "app/dialog.h"

#include "platform/net.h"
#include "platform/resource.h"
#include "platform/thread.h"
#include "relay/loop.h"
#include "relay/run.h"

#include <mutex>

std::atomic<int> relay_thread_active;

namespace {

// Orders a Start press against the end of the relay thread. A run enables
// Start before its thread has returned; a press in that moment would find the
// thread still there and be lost. Held only for these few lines, never across
// a window operation.
std::mutex run_lock;
bool start_pending;  // Start came while the last run was finishing: run again
// The console's input has ended, so nobody can press Start any more; and the
// code the program ends with once no run is active. Both under run_lock.
bool input_ended;
int no_run_exit_code = 1;  // 0 once a run has ended after a Stop

void relay_thread_body()
{
    for (;;) {
        int result = main_loop();
        bool end_dialog = false;
        {
            std::lock_guard<std::mutex> hold(run_lock);
            // A run that could not set up, or whose loop ended with no stop
            // asked for (its wait failed), failed.
            no_run_exit_code = result < 0 || stop_requested.load() == 0 ? 1 : 0;
            if (!start_pending) {
                relay_thread_active.store(0);
                if (!input_ended)
                    return;
                end_dialog = true;
            } else {
                start_pending = false;
                begin_pending_run();
                net_startup();
            }
        }
        if (end_dialog) {
            window_end_dialog(main_window, no_run_exit_code);
            return;
        }
    }
}

// With no input left and no run active nobody can start one: the dialog ends.
// A run still setting up counts as active, so a service whose input is empty
// from the first moment keeps relaying; otherwise the run's end ends it.
void end_of_input(window_handle w)
{
    int code;
    {
        std::lock_guard<std::mutex> hold(run_lock);
        input_ended = true;
        if (relay_thread_active.load() != 0)
            return;
        code = no_run_exit_code;
    }
    window_end_dialog(w, code);
}

}  // namespace

void start_relay_thread(bool start_socket_layer)
{
    // Whether a run is there and whether this press starts the socket layer
    // are one decision, under the lock that the ending run takes to leave: a
    // run that left between the two would give the next run no socket layer.
    std::lock_guard<std::mutex> hold(run_lock);
    if (relay_thread_active.load() != 0) {
        // Setting up or running: no second run. Finishing its shut-down, with
        // Start already enabled again: this press is the next run's, and the
        // relay thread starts the socket layer for it.
        if (run_ending.load() != 0) {
            start_pending = true;
            arm_pending_run();
        }
        return;
    }
    if (start_socket_layer)
        net_startup();
    relay_thread_active.store(1);
    arm_run();
    if (thread_start(relay_thread_body) < 0) {
        relay_thread_active.store(0);
        if (start_socket_layer)
            net_cleanup();
    }
}

int dialog_proc(window_handle w, unsigned msg, std::uintptr_t wparam, std::intptr_t)
{
    switch (msg) {
    case wm_initdialog:
        main_window = w;
        window_set_text(main_window, IDC_SERVER_PUBLIC, "N/A");
        start_relay_thread(false);  // start-up has started the socket layer for this run
        return 1;
    case wm_command:
        switch (wparam & 0xFFFF) {
        case IDC_START:
            // Every run releases the socket layer when it ends.
            start_relay_thread(true);
            break;
        case IDC_STOP: request_stop(); break;
        case IDC_EXIT:
            request_exit();
            window_end_dialog(w, 0);
            break;
        default: break;  // the cancel command (Escape, the close box) among them
        }
        return 1;
    case wm_input_ended: end_of_input(w); return 1;
    case wm_destroy: return 0;  // the front-end posts the quit message itself
    default: return 0;
    }
}
