// The process entry on Windows. The argument text is taken from the process's
// own command line rather than from WinMain's: the runtime's start-up reads
// the program name with signed characters and toggles on every quote, so an
// unquoted path with a letter above 127, or a word glued to the closing quote
// of a quoted one, would lose or shift the arguments.
#include "app/startup.h"
#include "platform/win32/start_up.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    set_standard_streams_binary();
    window_front_end = &win32_front_end;
    const char* argument_text = argument_text_of(GetCommandLineA());
    // --version and --help answer in a box of their own, before the lookup, and
    // start no relay.
    if (const char* answer = command_line_answer(argument_text)) {
        window_message_box(nullptr, answer, bad_address_caption, box_plain);
        process_exit(0);
    }
    // As on POSIX hosts, the relay thread may still be running: end the process
    // after flushing standard output, with no teardown that could race it.
    process_exit(mervyx_main(argument_text));
}
