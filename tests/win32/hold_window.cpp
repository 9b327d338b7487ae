// Holds the thread of a window for 2 s, as a thread busy drawing or waiting on
// its display would be, for the window tests under Wine: a message hook of
// hold_hook.dll on that thread, which the hook's first call spends asleep.
//
//   hold_window <window title> <path of hold_hook.dll>
//   out: "held" once the hook is set and the window's thread has a message
//   to take, exit code 0; or the error, 1
#include <cstdio>
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: hold_window <window title> <path of hold_hook.dll>\n");
        return 2;
    }
    HWND window = FindWindowA(nullptr, argv[1]);
    HMODULE dll = LoadLibraryA(argv[2]);
    // Through void*: FARPROC names no parameters, and a hook procedure has three.
    auto hook_proc =
        dll ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(dll, "hold_hook"))) : nullptr;
    HHOOK hook = window && hook_proc
                     ? SetWindowsHookExA(WH_GETMESSAGE, hook_proc, dll, GetWindowThreadProcessId(window, nullptr))
                     : nullptr;
    if (hook == nullptr || !PostMessageA(window, WM_NULL, 0, 0)) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    Sleep(4000);  // the hook stays until the hold is over
    UnhookWindowsHookEx(hook);
    return 0;
}
