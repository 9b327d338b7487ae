// "Cause: <text>": plain words after an error box or a failed announcement.
#pragma once

#include "common/failed_call.h"
#include "platform/net.h"
#include "platform/window.h"

// What a failed call's error number means, with the address it was for.
void console_explain_error(window_handle w, failed_call call, const ipv4_address* where, int error);
void console_tell_cause(window_handle w, const char* text);
