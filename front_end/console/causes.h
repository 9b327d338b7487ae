// The causes: after an error box, and for a failure that shows in no box (an
// announcement), one line in plain words, "Cause: <text>".
#pragma once

#include "common/failed_call.h"
#include "platform/net.h"
#include "platform/window.h"

// What the error number of a failed call means here, with the address and
// port it was for.
void console_explain_error(window_handle w, failed_call call, const ipv4_address* where, int error);
void console_tell_cause(window_handle w, const char* text);
