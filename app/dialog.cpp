// The operator window's logic. It only ever starts the relay thread and raises
// the stop flag: the relay thread keeps the fields and buttons current itself.
#include "app/dialog.h"

#include "app/resource.h"
#include "relay/relay.h"

#include <mutex>

window_handle main_window;
std::atomic<int> relay_thread_active;

namespace {

// Orders a Start press against the end of the relay thread. A run enables
// Start before its thread has returned; a press in that moment would find the
// thread still there and be lost. Held only for these few lines, never across
// a window operation.
std::mutex run_lock;
bool start_pending;  // Start came while the last run was finishing: run again

void relay_thread_body()
{
    for (;;) {
        main_loop(nullptr);
        std::lock_guard<std::mutex> hold(run_lock);
        if (!start_pending) {
            relay_thread_active.store(0);
            return;
        }
        start_pending = false;
        run_ending.store(0);
        net_startup();
    }
}

void request_stop()
{
    stop_requested.store(1);
    net_cancel_blocking_call();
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
        if (run_ending.load() != 0)
            start_pending = true;
        return;
    }
    if (start_socket_layer)
        net_startup();
    relay_thread_active.store(1);
    run_ending.store(0);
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
        case IDC_STOP:
            request_stop();
            break;
        case IDC_EXIT:
            request_stop();
            window_end_dialog(w, 0);
            break;
        default:
            break;  // the cancel command (Escape, the close box) among them
        }
        return 1;
    case wm_destroy:
        return 0;  // the front-end posts the quit message itself
    default:
        return 0;
    }
}
