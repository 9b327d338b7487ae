// The Windows front-end: the real dialog from the template IDD_MAIN. Other threads hand
// their changes over and post one message, because a user32 call from them would wait on
// a busy main thread and every player with it; only a start-up or set-up box waits.
#include "front_end/win32/front_end.h"

#include "common/box_looks.h"
#include "common/dialog_messages.h"
#include "common/resource.h"
#include "common/text.h"
#include "front_end/window_handover.h"

#include <cstdio>
#include <windows.h>

namespace {

dialog_procedure engine_proc;  // the engine's dialog procedure, set by run_dialog
DWORD window_thread;           // the thread that runs the dialog, set by run_dialog
bool take_box_shown;           // a take's box is open; the window thread's

// Posted to the dialog when a change has been handed over: the main thread
// takes what is due. WM_APP is the engine's own (wm_input_ended).
constexpr UINT wm_handed_over = WM_APP + 1;
static_assert(wm_handed_over != wm_input_ended);

HWND hwnd_of(window_handle w) { return static_cast<HWND>(w); }

// The program's icon in the caption, the task bar and Alt+Tab; the template
// itself names no icon.
void set_window_icon(HWND w, WPARAM which, int size_x, int size_y)
{
    HANDLE icon = LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MERVYX), IMAGE_ICON, size_x, size_y,
                             LR_DEFAULTCOLOR);
    if (icon != nullptr)
        SendMessageA(w, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
}

void show_change(const control_change& c)
{
    HWND w = hwnd_of(c.w);
    if (c.text_due)
        SetDlgItemTextA(w, c.id, c.text);
    if (c.number_due)
        SetDlgItemInt(w, c.id, c.number, FALSE);
    if (c.enable_due)
        EnableWindow(GetDlgItem(w, c.id), c.enabled);
}

// Every change handed over, then the take's boxes that came, one at a time:
// the box's own message loop runs this again for what comes while it is open.
void show_handed_over()
{
    control_change changes[window_controls.size()];
    handed_box box;
    bool box_due = false;
    for (;;) {
        int n = take_handed_over(changes, !take_box_shown, &box, &box_due);
        for (int i = 0; i < n; i++)
            show_change(changes[i]);
        if (!box_due)
            return;
        take_box_shown = true;
        MessageBoxA(hwnd_of(box.owner), box.text, box.caption, MB_OK | box.look);
        take_box_shown = false;
    }
}

// On the window thread the change is shown at once; from another the window
// thread is woken for it.
void after_hand_over(window_handle w, bool wake)
{
    if (GetCurrentThreadId() == window_thread)
        show_handed_over();
    else if (wake && !PostMessageA(hwnd_of(w), wm_handed_over, 0, 0))
        hand_over_wake_failed();  // the queue is full, or the dialog is gone: the next change tries again
}

INT_PTR CALLBACK dialog_wrapper(HWND w, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == wm_handed_over) {
        show_handed_over();
        return 1;
    }
    if (msg == WM_INITDIALOG) {
        set_window_icon(w, ICON_SMALL, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
        set_window_icon(w, ICON_BIG, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    }
    if (msg == WM_DESTROY)
        PostQuitMessage(0);
    return engine_proc(w, msg, wparam, lparam);
}

void win32_set_text(window_handle w, int id, const char* text) { after_hand_over(w, hand_over_text(w, id, text)); }

void win32_set_number(window_handle w, int id, unsigned number) { after_hand_over(w, hand_over_number(w, id, number)); }

void win32_enable(window_handle w, int id, bool enabled) { after_hand_over(w, hand_over_enable(w, id, enabled)); }

void win32_message_box(window_handle owner, const char* text, const char* caption, unsigned look)
{
    MessageBoxA(hwnd_of(owner), text, caption, MB_OK | look);
}

void win32_post_message_box(window_handle owner, const char* text, const char* caption, unsigned look)
{
    after_hand_over(owner, hand_over_box(owner, text, caption, look));
}

int win32_run_dialog(dialog_procedure proc)
{
    engine_proc = proc;
    window_thread = GetCurrentThreadId();
    clear_handed_over();
    return static_cast<int>(
        DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr, dialog_wrapper, 0));
}

void win32_end_dialog(window_handle w, int result) { EndDialog(hwnd_of(w), result); }

// The dialog has no room for player lines: they go to standard error when it is a file or
// a pipe, so that an internal port the game server names can be mapped to a player.
HANDLE player_stream_of(HANDLE h)
{
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return nullptr;
    DWORD type = GetFileType(h);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE ? h : nullptr;
}

const HANDLE player_stream = player_stream_of(GetStdHandle(STD_ERROR_HANDLE));  // null: no player lines

// One write per line, so a reader of the pipe never sees half of one.
void write_player_line(const char* line)
{
    if (player_stream == nullptr || line == nullptr)
        return;
    char text[text_size];
    int n = std::snprintf(text, sizeof text - 1, "%s", line);
    if (n < 0)
        return;
    if (n > static_cast<int>(sizeof text) - 2)
        n = static_cast<int>(sizeof text) - 2;
    text[n++] = '\n';
    DWORD put = 0;
    WriteFile(player_stream, text, static_cast<DWORD>(n), &put, nullptr);
}

void win32_player_taken(window_handle, int, const char* line, const player_figures*) { write_player_line(line); }
// A null line (the run has ended) writes nothing, as on the console.
void win32_player_gone(window_handle, int, const char* line) { write_player_line(line); }

}  // namespace

static_assert(wm_destroy == WM_DESTROY && wm_initdialog == WM_INITDIALOG && wm_command == WM_COMMAND);
static_assert(box_error_icon == MB_ICONERROR && box_plain == MB_OK);

const window_backend win32_front_end = {
    win32_set_text,         win32_set_number, win32_enable,     win32_message_box,
    win32_post_message_box, win32_run_dialog, win32_end_dialog, win32_player_taken,
    win32_player_gone,      nullptr,          nullptr,          nullptr,
};
