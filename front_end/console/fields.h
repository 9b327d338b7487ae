// The field mirror: the fields, buttons and priority as the window would show them, so
// that status can write them again; a field's line that repeats its last is left out.
#pragma once

#include "common/resource.h"
#include "platform/window.h"

// The fields in the window's order, then the two buttons.
constexpr int shown_ids[] = {IDC_INTERNAL_ADDRESS, IDC_EXTERNAL_ADDRESS, IDC_HLDS_RUNNING, IDC_SERVER_PUBLIC,
                             IDC_ACTIVE_CLIENTS,   IDC_STATUS,           IDC_START,        IDC_STOP};
constexpr int field_count = 6;  // the first six of shown_ids; the rest are buttons
constexpr int shown_count = sizeof shown_ids / sizeof shown_ids[0];

// The window operations.
void console_set_text(window_handle w, int id, const char* text);
void console_set_number(window_handle w, int id, unsigned number);
void console_enable(window_handle w, int id, bool enabled);
// A box does not wait: "<caption>: <text>", its line end taken off.
void console_message_box(window_handle owner, const char* text, const char* caption, unsigned look);
void console_show_priority(window_handle w, int nice);

// A control's label: "HLDS running?", "Start:" ...
const char* console_label_of(int id);
bool console_start_enabled();
bool console_stop_enabled();

// Whether the first run has set the fields (or failed its set-up). With console_lock held.
bool console_fields_set_locked();
// Calls write once the fields are set: a status block asked before then. console_lock held.
void console_when_fields_set_locked(void (*write)());

// For status, with console_lock held: the text shown for shown_ids[i], and the nice value.
const char* shown_text_locked(int i);
int relay_nice_locked();
