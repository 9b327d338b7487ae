// The field mirror: the fields and buttons as the window would show them, and
// the relay thread's priority, kept so that status can write them all again.
// A change is one line "<label> <text>"; a field's line that repeats the
// field's previous one is left out.
#pragma once

#include "common/resource.h"
#include "platform/window.h"

// The fields as the window shows them, top to bottom and left to right, and
// the two buttons below them.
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

// Whether the first run has set the fields and buttons, or its set-up has
// failed; until then they hold the template's placeholders. With console_lock
// held.
bool console_fields_set_locked();
// Has write called, with console_lock held, once the fields are set: the
// status block asked before then. With console_lock held.
void console_when_fields_set_locked(void (*write)());

// For status, with console_lock held: the text shown for shown_ids[i] (the
// template's until the first change) and the nice value the relay thread runs at.
const char* shown_text_locked(int i);
int relay_nice_locked();
