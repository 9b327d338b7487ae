// The error box of a failed socket call.
#include "relay/socket_error.h"

#include "common/box_looks.h"
#include "common/failed_call.h"
#include "common/text.h"
#include "platform/window.h"
#include "relay/error_contexts.h"
#include "relay/main_window.h"

#include <cstdio>

namespace {

void socket_error_box(const error_context& context, const ipv4_address* where, bool wait)
{
    // Read once: the box may make calls of its own that set the number anew.
    int error = net_last_error();
    char text[text_size];
    std::snprintf(text, sizeof text, "%s: %d\r\n", context.text, error);
    if (wait)
        window_message_box(main_window, text, error_caption, box_error_icon);
    else
        window_post_message_box(main_window, text, error_caption, box_error_icon);
    window_explain_error(main_window, context.call, where, error);
}

}  // namespace

void show_socket_error(const error_context& context, const ipv4_address* where)
{
    socket_error_box(context, where, true);
}

void post_socket_error(const error_context& context, const ipv4_address* where)
{
    socket_error_box(context, where, false);
}
