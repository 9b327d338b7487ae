// The window operations, through which the relay and the announcement show what they do in the
// front-end the process entry chose. Any thread but the window's may call them; only message_box waits.
#pragma once

#include "platform/net.h"

#include <cstdint>

// Named here, defined with the words the relay and the front-ends share (common/).
struct player_figures;
enum class failed_call;

using window_handle = void*;
using dialog_procedure = int (*)(window_handle w, unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);

struct window_backend {
    void (*set_text)(window_handle w, int id, const char* text);
    void (*set_number)(window_handle w, int id, unsigned number);
    void (*enable)(window_handle w, int id, bool enabled);
    // A modal box (owner may be null), returning once it is dismissed: while no player is relayed.
    void (*message_box)(window_handle owner, const char* text, const char* caption, unsigned look);
    // The same box for a failure while players are relayed: it returns at once and the window's
    // thread shows it. Null where message_box returns at once itself (its box is a line).
    void (*post_message_box)(window_handle owner, const char* text, const char* caption, unsigned look);
    // Runs the dialog until end_dialog; gives end_dialog's value.
    int (*run_dialog)(dialog_procedure proc);
    void (*end_dialog)(window_handle w, int result);
    // A player took entry index; line ("Player: <player> via <internal>", or back or kept) stands for it.
    void (*player_taken)(window_handle w, int index, const char* line, const player_figures* figures);
    // Entry index is free again: line says why, or is null (the run ended, or the line was left out).
    void (*player_gone)(window_handle w, int index, const char* line);
    // The rest may be null where the front-end has no use for them.
    // The relay thread runs at nice value nice (what thread_raise_priority gave).
    void (*show_priority)(window_handle w, int nice);
    // Follows a failed socket call's box: the call, the address it was for (or null), the error number.
    void (*explain_error)(window_handle w, failed_call call, const ipv4_address* where, int error);
    // Why something failed that shows in no box (an announcement), in plain words.
    void (*tell_cause)(window_handle w, const char* text);
    // A player took entry index back and its line was left out: listed as after player_taken, unwritten.
    void (*player_listed)(window_handle w, int index, const char* line, const player_figures* figures) = nullptr;
    // The box is a line written at once (the console), so a recurring failure may show it once a second.
    bool box_is_a_line = false;
    // The game server's last datagram came at clock_seconds() reading when (heard false before the
    // first); told at most once a pass, when it changed.
    void (*server_heard)(window_handle w, bool heard, std::int32_t when) = nullptr;
};

// The front-end in use (front_end/): set once by the process entry, before any window operation.
extern const window_backend* window_front_end;

void window_set_text(window_handle w, int id, const char* text);
void window_set_number(window_handle w, int id, unsigned number);
void window_enable(window_handle w, int id, bool enabled);
void window_message_box(window_handle owner, const char* text, const char* caption, unsigned look);
void window_post_message_box(window_handle owner, const char* text, const char* caption, unsigned look);
int window_run_dialog(dialog_procedure proc);
void window_end_dialog(window_handle w, int result);
void window_player_taken(window_handle w, int index, const char* line, const player_figures* figures);
void window_player_gone(window_handle w, int index, const char* line);
void window_player_listed(window_handle w, int index, const char* line, const player_figures* figures);
bool window_box_is_a_line();
void window_show_priority(window_handle w, int nice);
void window_explain_error(window_handle w, failed_call call, const ipv4_address* where, int error);
void window_tell_cause(window_handle w, const char* text);
void window_server_heard(window_handle w, bool heard, std::int32_t when);
