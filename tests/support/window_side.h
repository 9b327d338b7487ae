// The window's side of a run in process: the dialog opened and pressed as a front-end does,
// and a gate that holds an ending run at its last step.
#pragma once

#include <chrono>
#include <string>
#include <thread>

// The recording front-end in use, the gate unarmed; after_set_text follows each field's text.
void use_gated_front_end(void (*after_set_text)(int id, const char* text) = nullptr);
// Opens the window as a front-end does, for ip:27016 and ip:27015: the first run begins.
void open_window(const std::string& ip);
void press(int id);
// Waits up to ms until no relay thread is there.
bool run_ended(int ms);

// While armed, the next run that ends is held in its last window operation until the gate
// opens, its thread still there and Start enabled.
void arm_run_end_gate();
// Waits up to ms until an ending run has reached the armed gate.
bool run_end_gate_reached(int ms);
void open_run_end_gate();

// Waits up to ms until pred holds; a spinning wait looks without a pause.
template <typename Pred> bool wait_for(Pred pred, int ms, bool spin = false)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        if (!spin)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
