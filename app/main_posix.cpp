// The process entry on POSIX hosts: the argument text is argv[1..] joined with
// single blanks, then read as on Windows.
#include "app/startup.h"

#include <csignal>
#include <string>

int main(int argc, char** argv)
{
    // A closed standard output must not end the process: its lines are then lost,
    // as they are for a windowed process without one.
    std::signal(SIGPIPE, SIG_IGN);
    // The window on the desktop when there is a display to open, else the console.
    window_front_end = fltk_open_display() == 0 ? &fltk_front_end : &console_front_end;
    std::string text;
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    process_exit(mervyx_main(text.c_str()));
}
