// The process entry on Windows. The runtime's start-up hands WinMain the
// argument text: the command line without the program name and the blanks
// behind it.
#include "app/startup.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR argument_text, int)
{
    window_front_end = &win32_front_end;
    // As on POSIX hosts, the relay thread may still be running: end the process
    // after flushing standard output, with no teardown that could race it.
    process_exit(mervyx_main(argument_text));
}
