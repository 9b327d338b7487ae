// The process's way out.
#include "platform/process_exit.h"

#include <cstdio>
#include <cstdlib>

void process_exit(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit: the relay thread may still be running; no teardown may race it.
    std::_Exit(code);
}
