// The window the relay shows to, which start-up sets.
#pragma once

#include "platform/window.h"

extern window_handle main_window;  // the operator window; null until it is initialised
