// The process entry on Windows: a service when the service control manager started it,
// else the window. I read the process's own command line, as WinMain's loses arguments
// behind a letter above 127 or a word glued to a closing quote.
// Started by a stopping service with the holder's word, a copy of it holds that
// service's sockets for its next start (platform/win32/holder.h).
#include "app/command_line.h"
#include "app/startup.h"
#include "common/box_looks.h"
#include "front_end/win32/front_end.h"
#include "front_end/win32/service_front_end.h"
#include "platform/process_exit.h"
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

// The service's figures go to its state folder, labelled with its name, and
// its ports file beside them.
int start_service()
{
    window_front_end = &service_front_end;
    return start_up({service_metrics_file, service_name, service_ports_file});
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
