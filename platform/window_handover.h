// The hand-over between the threads that call the window operations and the
// window's own thread, for a front-end whose window belongs to that one thread
// (the FLTK window, the Windows dialog).
//
// A caller copies its change into the slot of its control, where the last one
// asked for wins, and wakes the window's thread unless it has been woken for
// an earlier change that it has not taken yet; the window's thread takes every
// change due and shows it. So a caller waits for nothing but a copy under a
// lock that the window's thread holds for its own copy alone, never while it
// draws or shows a box. There is no heap: a slot for each control of the
// table, and one for a take's box.
#pragma once

#include "platform/controls.h"
#include "platform/text.h"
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

// On the window's thread: copies the changes due into changes, at most one per
// control, and gives their count; when box_free (no take's box is on screen)
// and a box is due, copies it into *box as well and gives *box_due true.
int take_handed_over(control_change (&changes)[window_controls.size()], bool box_free, handed_box* box, bool* box_due);
// Clears every change due, and any wake sent for them: a dialog that opens
// starts from its template.
void clear_handed_over();
