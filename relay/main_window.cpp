// The window the relay shows to.
#include "relay/main_window.h"

window_handle main_window;
