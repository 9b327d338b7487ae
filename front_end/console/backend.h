// The window operations as lines, for the terminal's console and the Windows service.
#pragma once

#include "front_end/console/causes.h"
#include "front_end/console/fields.h"
#include "front_end/console/status.h"
#include "platform/window.h"

// A box is a line, so a failure that recurs writes it again, at most once a second.
constexpr window_backend console_lines_backend(int (*run_dialog)(dialog_procedure),
                                               void (*end_dialog)(window_handle, int))
{
    return {console_set_text,
            console_set_number,
            console_enable,
            console_message_box,
            nullptr,  // a box is a line, written at once
            run_dialog,
            end_dialog,
            console_player_taken,
            console_player_gone,
            console_show_priority,
            console_explain_error,
            console_tell_cause,
            console_player_listed,
            true,
            console_server_heard};
}
