// The operator window's logic: what Initialise, Start, Stop and Exit do.
#pragma once

#include "platform/window.h"

int dialog_proc(window_handle w, unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);
