// The hand-over to the window's thread: a slot per control and one for a box,
// under one short lock.
#include "front_end/window_handover.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex handover_lock;  // held for a copy into or out of the slots, nothing else
control_change slots[window_controls.size()];
handed_box box_slot;
bool box_slot_due;
bool woken;  // the window's thread has been woken and has not taken the slots since

// The slot of a control id, or null for an id that is no control of the table.
control_change* slot_of(int id)
{
    if (id == IDC_NONE)
        return nullptr;
    for (size_t i = 0; i < window_controls.size(); i++)
        if (window_controls[i].id == id)
            return &slots[i];
    return nullptr;
}

// Runs change on the control's slot under the lock: whether to wake the window's thread.
template <typename Change> bool hand_over(window_handle w, int id, Change change)
{
    std::lock_guard<std::mutex> hold(handover_lock);
    control_change* slot = slot_of(id);
    if (slot == nullptr)
        return false;
    slot->w = w;
    slot->id = id;
    change(slot);
    bool wake = !woken;
    woken = true;
    return wake;
}

}  // namespace

bool hand_over_text(window_handle w, int id, const char* text)
{
    return hand_over(w, id, [text](control_change* slot) {
        std::snprintf(slot->text, sizeof slot->text, "%s", text);
        slot->text_due = true;
        slot->number_due = false;
    });
}

bool hand_over_number(window_handle w, int id, unsigned number)
{
    return hand_over(w, id, [number](control_change* slot) {
        slot->number = number;
        slot->number_due = true;
        slot->text_due = false;
    });
}

bool hand_over_enable(window_handle w, int id, bool enabled)
{
    return hand_over(w, id, [enabled](control_change* slot) {
        slot->enabled = enabled;
        slot->enable_due = true;
    });
}

bool hand_over_box(window_handle owner, const char* text, const char* caption, unsigned look)
{
    std::lock_guard<std::mutex> hold(handover_lock);
    box_slot.owner = owner;
    std::snprintf(box_slot.text, sizeof box_slot.text, "%s", text);
    std::snprintf(box_slot.caption, sizeof box_slot.caption, "%s", caption);
    box_slot.look = look;
    box_slot_due = true;
    bool wake = !woken;
    woken = true;
    return wake;
}

void hand_over_wake_failed()
{
    std::lock_guard<std::mutex> hold(handover_lock);
    woken = false;
}

int take_handed_over(control_change (&changes)[window_controls.size()], bool box_free, handed_box* box, bool* box_due)
{
    std::lock_guard<std::mutex> hold(handover_lock);
    woken = false;
    int n = 0;
    for (control_change& slot : slots) {
        if (!slot.text_due && !slot.number_due && !slot.enable_due)
            continue;
        changes[n++] = slot;
        slot.text_due = slot.number_due = slot.enable_due = false;
    }
    *box_due = box_free && box_slot_due;
    if (*box_due) {
        *box = box_slot;
        box_slot_due = false;
    }
    return n;
}

void clear_handed_over()
{
    std::lock_guard<std::mutex> hold(handover_lock);
    for (control_change& slot : slots)
        slot.text_due = slot.number_due = slot.enable_due = false;
    box_slot_due = false;
    woken = false;  // a wake sent before the dialog reached no dialog
}
