// The operator window's logic: each message is an event of the run's life
// (relay/run_life.h). The relay thread keeps the fields and buttons current itself.
#include "app/dialog.h"

#include "common/dialog_messages.h"
#include "common/resource.h"
#include "platform/service.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "relay/loop.h"
#include "relay/main_window.h"
#include "relay/run_life.h"

namespace {

void relay_thread_body()
{
    for (;;) {
        run_steps s = run_happens(run_event::run_ended, main_loop());
        if (s.end_dialog)
            window_end_dialog(main_window, s.code);
        if (!s.run_again)
            return;
    }
}

void happen(window_handle w, run_event event)
{
    run_steps s = run_happens(event);
    if (s.start_thread && thread_start(relay_thread_body) < 0)
        s = run_happens(run_event::thread_failed, s.start_socket_layer ? 1 : 0);
    if (s.end_dialog)
        window_end_dialog(w, s.code);
}

}  // namespace

int dialog_proc(window_handle w, unsigned msg, std::uintptr_t wparam, std::intptr_t)
{
    switch (msg) {
    case wm_initdialog:
        main_window = w;
        window_set_text(main_window, IDC_SERVER_PUBLIC, "N/A");
        happen(w, run_event::first_start);
        return 1;
    case wm_command:
        switch (wparam & 0xFFFF) {
        case IDC_START: happen(w, run_event::start); break;
        case IDC_STOP: happen(w, run_event::stop); break;
        case IDC_EXIT: happen(w, service_stop_parks() ? run_event::parking_exit : run_event::exit); break;
        default: break;  // the cancel command (Escape, the close box) among them
        }
        return 1;
    case wm_input_ended: happen(w, run_event::input_ended); return 1;
    case wm_destroy: return 0;  // the front-end posts the quit message itself
    default: return 0;
    }
}
