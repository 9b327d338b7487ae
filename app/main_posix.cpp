// The process entry on POSIX hosts: the argument text is argv[1..] joined with
// single blanks, then read as on Windows.
#include "app/command_line.h"
#include "app/startup.h"
#include "front_end/console/terminal.h"
#include "front_end/fltk/fltk.h"
#include "platform/posix/exit_signals.h"
#include "platform/posix/service.h"
#include "platform/posix/start_up.h"
#include "platform/process_exit.h"
#include "platform/window.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char cannot_write_format[] = "mervyx: cannot write: %s\n";
constexpr int cannot_write_exit_code = 1;

// Answers --version or --help and ends: 1 when standard output refused it, for a script.
[[noreturn]] void answer_and_exit(const char* answer)
{
    if (std::printf("%s\n", answer) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, cannot_write_format, std::strerror(errno));
        process_exit(cannot_write_exit_code);
    }
    process_exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    // First of all: a pipe or socket opened below must never take the number
    // of a closed standard stream.
    open_missing_standard_streams();
    // Then what a service manager handed over, before any descriptor of our
    // own exists that a lying LISTEN_FDS could name.
    service_take_handed_sockets();
    // SIGINT and SIGTERM are an Exit from the first moment, through the host
    // lookup of start-up too.
    catch_exit_signals();
    ignore_broken_pipes();
    std::string text;
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    // --version and --help answer at once: no display, no lookup, no relay
    // beside one that may already run on the defaults.
    if (const char* answer = command_line_answer(text.c_str()))
        answer_and_exit(answer);
    // The window on the desktop when there is a display to open, else the console.
    if (fltk_open_display() == 0) {
        window_front_end = &fltk_front_end;
    } else {
        window_front_end = &console_front_end;
        catch_reload_signal();
    }
    int code = mervyx_main(text.c_str(), metrics_place_of_environment());
    // An exit signal is an Exit, whose code is 0, whenever it came.
    process_exit(exit_signal_caught() ? 0 : code);
}
