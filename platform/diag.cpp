// Diagnostic lines on standard output, and the process's way out.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

void diag_write(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void process_exit(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit: the relay thread may still be running; no teardown may race it.
    std::_Exit(code);
}
