// The process's way out (process_exit.cpp).
#pragma once

// Flushes what is buffered and ends the process with code at once: no destructors, no thread waited for.
[[noreturn]] void process_exit(int code);
