// The message hook of hold_window.exe: loaded into the process of the window
// it hooks, its first call holds the window's thread for 2 s; later calls
// pass the message on.
#include <windows.h>

extern "C" __declspec(dllexport) LRESULT CALLBACK hold_hook(int code, WPARAM wparam, LPARAM lparam)
{
    static LONG held;
    if (InterlockedExchange(&held, 1) == 0)
        Sleep(2000);
    return CallNextHookEx(nullptr, code, wparam, lparam);
}
