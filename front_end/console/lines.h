// The console's lines (console.cpp), shared by the front-ends that show the
// window as lines: the console on POSIX hosts (terminal.cpp) and the Windows
// service (win32/service_front_end.cpp). Each of those makes its table of
// window operations from the ones below (console_lines_backend) and gives its
// own run_dialog and end_dialog.
#pragma once

#include "platform/net.h"
#include "platform/window.h"

#include <cstddef>

// The window operations as lines. Any thread may call them: one lock keeps
// every line whole and in order.
void console_set_text(window_handle w, int id, const char* text);
void console_set_number(window_handle w, int id, unsigned number);
void console_enable(window_handle w, int id, bool enabled);
// A box does not wait: "<caption>: <text>", its line end taken off.
void console_message_box(window_handle owner, const char* text, const char* caption, unsigned look);
void console_player_taken(window_handle w, int index, const char* line, const player_figures* figures);
// A take whose line was left out: listed by status, and no line.
void console_player_listed(window_handle w, int index, const char* line, const player_figures* figures);
void console_player_gone(window_handle w, int index, const char* line);
void console_show_priority(window_handle w, int nice);
// "Cause: ..." in plain words, after an error box.
void console_explain_error(window_handle w, const ipv4_address* where, int error);
// "Cause: <text>": why something failed that shows in no box (an announcement).
void console_tell_cause(window_handle w, const char* text);

// A control's label: "HLDS running?", "Start:" ...
const char* console_label_of(int id);
// One line "<a> <b>" ("<b>" when a is empty).
void console_write_line(const char* a, const char* b);
bool console_start_enabled();
bool console_stop_enabled();
// Every field and button again, the priority, the lines left out and one
// "Listed: ..." line per player, in one write.
void console_write_status();

// The table of the window operations as lines, with a host's own run_dialog
// and end_dialog. Its boxes are lines, so a failure that recurs writes its box
// again, at most once a second.
constexpr window_backend console_lines_backend(int (*run_dialog)(dialog_procedure),
                                               void (*end_dialog)(window_handle, int))
{
    return {console_set_text,
            console_set_number,
            console_enable,
            console_message_box,
            run_dialog,
            end_dialog,
            console_player_taken,
            console_player_gone,
            console_show_priority,
            console_explain_error,
            console_tell_cause,
            console_player_listed,
            true};
}

// ---------------------------------------------------------------------------
// What each host gives the lines: the file of its front-end defines these.

// Writes whole LF-ended lines (n bytes of data), in one call per line or block.
void console_write(const char* data, std::size_t n);
// What a host's error number means, for the words of a "Cause:" line; lookup
// says it came from the start-up's host-name lookup.
enum class error_meaning { in_use, not_an_address, low_port, too_many_files, no_host_address, lookup_timed_out, other };
error_meaning console_meaning_of(int error, bool lookup);
// The host's own words for an error number, without a full stop.
void console_error_words(int error, char* buf, std::size_t size);
// The nice value the relay thread would run at before a run says.
int console_inherited_nice();
// The first run has bound its external socket: the service manager may count
// the relay as started.
void console_ready();
// The fields, the priority and the last error in one line, for the service manager.
void console_status(const char* text);
