// STATUS=: the fields, priority and last error in one line, sent on every change. Every
// call is made with console_lock held.
#pragma once

// The fields' part of the line: "<label> <text>, ..." in the window's order.
void record_service_fields_locked(const char* fields);
// The nice value the relay thread runs at.
void record_service_nice_locked(int nice);
// The last error box's text; "" once a run has set up.
void record_service_error_locked(const char* error);
// The game server's "<n> s ago" or "never": true when it changed.
bool record_service_heard_locked(const char* heard);
// Whether an error is recorded.
bool service_error_recorded_locked();
// Sends the line as it stands.
void send_service_status_locked();
