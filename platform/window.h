// The window operations: the interface through which the relay and the
// announcement show what they do, whichever front-end the process entry chose
// (the console, the FLTK window, the Windows dialog or the Windows service).
// Each operation may be called from any thread but the window's own (the relay
// thread, the announcement thread), from several at once, while the window
// exists. None of them waits for the window's thread but message_box, which
// waits for its box to be dismissed: a change is handed over and shown by the
// window's thread as soon as it can (platform/window_handover.h), so a window
// that is busy drawing, or on a display that does not answer, holds no player.
#pragma once

#include "platform/net.h"

#include <atomic>
#include <cstdint>

using window_handle = void*;

// ---------------------------------------------------------------------------
// What the operations hand over

// The players are told of by entry index, 0 to entry_count - 1: the relay has
// that many entries, and a front-end that lists them a row for each.
constexpr int entry_count = 64;

// What a take hands over beside its line, for a front-end that lists the
// players: written by the relay thread alone, read by the front-end at any
// moment, and the entry's until it is gone.
struct player_figures {
    std::atomic<std::int32_t> taken_time;  // clock_seconds() when the entry was taken
    std::atomic<std::uint32_t> in;         // datagrams from the player to the game server
    std::atomic<std::uint32_t> out;        // datagrams from the game server to the player
};
// "after <s> s, <in> in, <out> out" into buf of size bytes: how long the entry
// has lived, as of now, and what it relayed each way (all 0 when figures is
// null). A gone line ends so, and so does the console's listing of a player.
void form_player_figures(const player_figures* figures, char* buf, int size);
// Room for the longest: "after -2147483648 s, 4294967295 in, 4294967295 out".
constexpr int player_figures_size = 56;

// The callers' figures since the process started (an entry is a caller's
// until the game server sends it an in-game datagram, then a player's), for
// the console's status block and the metrics: written by the relay thread
// alone, read at any moment.
struct caller_counts {
    std::atomic<std::uint32_t> now;         // entries in use by callers at this moment
    std::atomic<std::uint64_t> taken;       // callers' takes: every new sender's entry
    std::atomic<std::uint64_t> taken_over;  // callers' entries that went to a newcomer
    std::atomic<std::uint64_t> refused;     // new senders' datagrams dropped for want of an entry
    std::atomic<std::uint64_t> confirmed;   // callers' entries that became players'
};

// How the player lines begin: the relay's lines of a take, and the console's
// own lines that list a player or tell a cause. A filter that counts takes
// counts only the lines of player_taken_prefix, so no other begins with it.
constexpr const char player_taken_prefix[] = "Player: ";
constexpr const char player_back_prefix[] = "Player back: ";  // on its own resting port: no new take
constexpr const char player_kept_prefix[] = "Player kept: ";  // taken back after a restart: no take
constexpr const char listed_prefix[] = "Listed: ";
constexpr const char cause_prefix[] = "Cause: ";

// The caption of the box of a failed socket call.
constexpr const char error_caption[] = "Error";
// Which call failed, where that tells more of what its error number means: the
// host-name lookup gives numbers of its own, and a wait that finds no
// descriptor left ran out for itself, not for a socket.
enum class failed_call { socket, lookup, wait };

// ---------------------------------------------------------------------------
// The operations

// The dialog procedure's messages, with the values the Windows dialog manager uses.
constexpr unsigned wm_destroy = 0x0002;
constexpr unsigned wm_initdialog = 0x0110;
constexpr unsigned wm_command = 0x0111;
// WM_APP: the console's standard input has ended, so no command can come any
// more; the dialog ends once no run is active. Windows never sends it.
constexpr unsigned wm_input_ended = 0x8000;
using dialog_procedure = int (*)(window_handle w, unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);

// Message box looks.
constexpr unsigned box_plain = 0x00;
constexpr unsigned box_error_icon = 0x10;  // MB_ICONERROR

struct window_backend {
    void (*set_text)(window_handle w, int id, const char* text);
    void (*set_number)(window_handle w, int id, unsigned number);
    void (*enable)(window_handle w, int id, bool enabled);
    // Shows a modal box (owner may be null) and returns once it is dismissed:
    // start-up's boxes and a failed set-up's, while no player is relayed.
    void (*message_box)(window_handle owner, const char* text, const char* caption, unsigned look);
    // The same box, owned by the window, for a failure while players are
    // relayed (a take's): it returns at once, and the window's thread shows
    // the box, modal to the window. Null where message_box returns at once
    // itself (its box is a line).
    void (*post_message_box)(window_handle owner, const char* text, const char* caption, unsigned look);
    // Runs the dialog until end_dialog; gives end_dialog's value.
    int (*run_dialog)(dialog_procedure proc);
    void (*end_dialog)(window_handle w, int result);
    // A player took entry index: line is "Player: <player> via <internal>"
    // (or begins with player_back_prefix or player_kept_prefix), which the
    // entry stands for until it is gone.
    void (*player_taken)(window_handle w, int index, const char* line, const player_figures* figures);
    // Entry index is free again: line says why, or is null when there is no
    // line (the run ended, or the line was left out). Only the console shows
    // these; the windows have no room for them.
    void (*player_gone)(window_handle w, int index, const char* line);
    // The rest may be null where the front-end has no use for them.
    // The relay thread runs at nice value nice (what thread_raise_priority gave).
    void (*show_priority)(window_handle w, int nice);
    // Follows the error box of a failed socket call: which call it was, the
    // address it was for (null when none) and the host's error number.
    void (*explain_error)(window_handle w, failed_call call, const ipv4_address* where, int error);
    // Why something failed that shows in no box (an announcement), in plain
    // words: the console writes cause_prefix and text.
    void (*tell_cause)(window_handle w, const char* text);
    // A player took entry index back and its line was left out: the front-end
    // lists the entry as after player_taken, and writes nothing.
    void (*player_listed)(window_handle w, int index, const char* line, const player_figures* figures) = nullptr;
    // The message box is a line written at once (the console), not a box for
    // the operator: a failure that recurs may show it again, at most once a
    // second, where a box opens once a run.
    bool box_is_a_line = false;
    // The game server's last datagram to any of the relay's sockets came at
    // clock_seconds() reading when; heard is false before the first. Told
    // once a pass at most, when its age or its time has changed.
    void (*server_heard)(window_handle w, bool heard, std::int32_t when) = nullptr;
};

// The front-end in use (front_end/): set once by the process entry, before any
// window operation.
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
