// The Windows front-end: the operator window is the real dialog built from the
// template IDD_MAIN in the program's resources.
//
// The relay and the announcement thread call these on a window owned by the
// main thread: the user32 calls then send their messages to the main thread
// and return once it has handled them, so each change is on screen when the
// call returns, whichever thread made it. After the dialog has ended its handle
// is gone, and the calls fail without effect.
#include "front_end/win32/front_end.h"

#include "platform/resource.h"
#include "platform/text.h"

#include <cstdio>
#include <windows.h>

namespace {

dialog_procedure engine_proc;  // the engine's dialog procedure, set by run_dialog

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

INT_PTR CALLBACK dialog_wrapper(HWND w, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_INITDIALOG) {
        set_window_icon(w, ICON_SMALL, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
        set_window_icon(w, ICON_BIG, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    }
    if (msg == WM_DESTROY)
        PostQuitMessage(0);
    return engine_proc(w, msg, wparam, lparam);
}

void win32_set_text(window_handle w, int id, const char* text) { SetDlgItemTextA(hwnd_of(w), id, text); }

void win32_set_number(window_handle w, int id, unsigned number) { SetDlgItemInt(hwnd_of(w), id, number, FALSE); }

void win32_enable(window_handle w, int id, bool enabled) { EnableWindow(GetDlgItem(hwnd_of(w), id), enabled); }

void win32_message_box(window_handle owner, const char* text, const char* caption, unsigned look)
{
    MessageBoxA(hwnd_of(owner), text, caption, MB_OK | look);
}

int win32_run_dialog(dialog_procedure proc)
{
    engine_proc = proc;
    return static_cast<int>(
        DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr, dialog_wrapper, 0));
}

void win32_end_dialog(window_handle w, int result) { EndDialog(hwnd_of(w), result); }

// The dialog has no room for player lines: they go to standard error, one
// LF-ended line each, when it is a file or a pipe (`2> players.log`), so an
// internal port that the game server names can be mapped to a player. A
// console or a missing stream gets nothing.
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
    win32_set_text,     win32_set_number,  win32_enable, win32_message_box, win32_run_dialog, win32_end_dialog,
    win32_player_taken, win32_player_gone, nullptr,      nullptr,           nullptr,
};
