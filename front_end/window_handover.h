// The hand-over to a window that belongs to one thread (FLTK, the Windows dialog): a
// caller copies its change into its control's slot and wakes that thread once, so that it
// waits on nothing but a copy, never on drawing or a box.
#pragma once

#include "common/controls.h"
#include "common/text.h"
#include "platform/window.h"

// One control's change, as the window's thread takes it.
struct control_change {
    window_handle w;
    int id;
    bool text_due;  // show text
    char text[text_size];
    bool number_due;  // show number as an unsigned decimal (a later text replaces it, and the other way round)
    unsigned number;
    bool enable_due;  // enable or disable the button
    bool enabled;
};

// A take's box, as the window's thread takes it.
struct handed_box {
    window_handle owner;
    char text[text_size];
    char caption[32];
    unsigned look;
};

// Each gives true when the caller is to wake the window's thread, false when
// it has been woken already (or the id is no control of the table).
bool hand_over_text(window_handle w, int id, const char* text);
bool hand_over_number(window_handle w, int id, unsigned number);
bool hand_over_enable(window_handle w, int id, bool enabled);
// At most one box waits beside the one on screen; a later one takes its place.
bool hand_over_box(window_handle owner, const char* text, const char* caption, unsigned look);
// The wake could not be sent: the next hand-over wakes the window's thread.
void hand_over_wake_failed();

// On the window's thread: the changes due, one per control (their count), and the box due
// when box_free.
int take_handed_over(control_change (&changes)[window_controls.size()], bool box_free, handed_box* box, bool* box_due);
// Clears every change due, and any wake sent for them: a dialog that opens
// starts from its template.
void clear_handed_over();
