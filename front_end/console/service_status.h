// STATUS=: the fields, the relay thread's priority and the last error in one
// line for the service manager (`systemctl status`), sent whenever one of them
// changes. The field mirror (fields.cpp) tells what changed; every call here
// is made with console_lock held.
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
