/*
 * Drives the dialog in process by calling dialog_proc with the messages a window would send, and
 * puts a layer over the recording front-end to follow and hold the engine. Every field text passes
 * through gated_set_text, which records it, calls the test's hook and, when the gate is armed,
 * stops the engine's thread at the text that marks a run's end. The test arms the gate, waits
 * until it is reached, looks at the held state and opens it. use_gated_front_end comes first, as
 * it installs the layer and clears the gate.
 */
#include "tests/support/window_side.h"

#include "app/dialog.h"
#include "common/dialog_messages.h"
#include "common/resource.h"
#include "platform/net.h"
#include "platform/window.h"
#include "relay/addresses.h"
#include "relay/main_window.h"
#include "relay/run_life.h"
#include "tests/support/engine.h"
#include "tests/support/recording_front_end.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct run_end_gate {
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false;
    bool reached = false;
    bool open = false;
} gate;

const window_backend* recording_backend;
window_backend gated_backend;
void (*after_text)(int id, const char* text);

void gated_set_text(window_handle w, int id, const char* text)
{
    recording_backend->set_text(w, id, text);
    // Called with gate.lock free, so the hook may itself use the gate's functions.
    if (after_text != nullptr)
        after_text(id, text);
    if (id != IDC_HLDS_RUNNING || std::strcmp(text, "N/A") != 0)
        return;
    std::unique_lock<std::mutex> hold(gate.lock);
    if (!gate.armed)
        return;
    // Disarmed at once, so one arming holds one run.
    gate.armed = false;
    gate.reached = true;
    gate.changed.notify_all();
    // The wait gives up the lock, which open_run_end_gate needs; the 10 s bound lets the run end
    // even if a test never opens the gate.
    gate.changed.wait_for(hold, std::chrono::seconds(10), [] { return gate.open; });
}

}  // namespace

void use_gated_front_end(void (*after_set_text)(int id, const char* text))
{
    // Must come before the pointer is saved: on a second call window_front_end would still be
    // gated_backend, and gated_set_text would call itself without end.
    use_recording_front_end();
    recording_backend = window_front_end;
    gated_backend = *recording_backend;
    gated_backend.set_text = gated_set_text;
    after_text = after_set_text;
    window_front_end = &gated_backend;
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.armed = gate.reached = gate.open = false;
}

void open_window(const std::string& ip)
{
    net_startup();
    // Both addresses are set before the dialog opens, because opening it begins the first run.
    server_addr = test_address(ip, 27016);
    external_addr = test_address(ip, 27015);
    dialog_proc(main_window, wm_initdialog, 0, 0);
}

void press(int id) { dialog_proc(main_window, wm_command, static_cast<std::uintptr_t>(id), 0); }

bool run_ended(int ms)
{
    return wait_for([] { return relay_thread_active.load() == 0; }, ms);
}

void arm_run_end_gate()
{
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.armed = true;
}

bool run_end_gate_reached(int ms)
{
    std::unique_lock<std::mutex> hold(gate.lock);
    return gate.changed.wait_for(hold, std::chrono::milliseconds(ms), [] { return gate.reached; });
}

void open_run_end_gate()
{
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.open = true;
    gate.changed.notify_all();
}
