// Threads on Windows.
#include "platform/thread.h"

#include <climits>
#include <windows.h>

namespace {

DWORD WINAPI thread_body(LPVOID arg)
{
    reinterpret_cast<void (*)()>(arg)();
    return 0;
}

}  // namespace

int thread_start(void (*fn)())
{
    HANDLE t = CreateThread(nullptr, 0, thread_body, reinterpret_cast<LPVOID>(fn), 0, nullptr);
    if (!t)
        return -1;
    // Nobody waits for the thread: its handle is not needed to keep it running.
    CloseHandle(t);
    return 0;
}

int thread_raise_priority()
{
    // Windows has no nice values: granted, time-critical stands for -20.
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) ? -20 : 0;
}

thread_signal thread_signal_make() { return CreateSemaphoreA(nullptr, 0, LONG_MAX, nullptr); }

void thread_signal_give(thread_signal s) { (void)ReleaseSemaphore(static_cast<HANDLE>(s), 1, nullptr); }

void thread_signal_take(thread_signal s) { (void)WaitForSingleObject(static_cast<HANDLE>(s), INFINITE); }
