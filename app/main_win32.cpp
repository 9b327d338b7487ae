// The process entry on Windows. The argument text is taken from the process's
// own command line rather than from WinMain's: the runtime's start-up reads
// the program name with signed characters and toggles on every quote, so an
// unquoted path with a letter above 127, or a word glued to the closing quote
// of a quoted one, would lose or shift the arguments.
//
// Started by the service control manager, the same program with the same
// command line (the service's binPath) is a service: its lines go to its log,
// and no window or box opens. Started by a stopping service with the holder's
// word, a copy of it holds that service's sockets for its next start
// (platform/win32/holder.h). Started any other way it is the window program.
#include "app/command_line.h"
#include "app/startup.h"
#include "front_end/win32/front_end.h"
#include "front_end/win32/service_front_end.h"
#include "platform/diag.h"
#include "platform/win32/holder.h"
#include "platform/win32/start_up.h"
#include "platform/window.h"

#include <windows.h>

namespace {

int start_up(metrics_place metrics)
{
    const char* argument_text = argument_text_of(GetCommandLineA());
    // --version and --help answer in a box of their own, before the lookup, and
    // start no relay.
    if (const char* answer = command_line_answer(argument_text)) {
        window_message_box(nullptr, answer, bad_address_caption, box_plain);
        return 0;
    }
    return mervyx_main(argument_text, metrics);
}

// The service's figures go to its state folder, labelled with its name.
int start_service()
{
    window_front_end = &service_front_end;
    return start_up({service_metrics_file, service_name});
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // A stopping service's holder (an internal word) is nothing else.
    const char* argument_text = argument_text_of(GetCommandLineA());
    if (is_holder_start(argument_text))
        process_exit(holder_main(argument_text));
    set_standard_streams_binary();
    // As on POSIX hosts, the relay thread may still be running: end the process
    // after flushing standard output, with no teardown that could race it.
    int code = 0;
    if (run_as_service(start_service, &code))
        process_exit(code);
    window_front_end = &win32_front_end;
    process_exit(start_up(metrics_place_of_environment()));
}
