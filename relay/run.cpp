// The run's shared state.
#include "relay/run.h"

#include <cstdio>

ipv4_address server_addr;
ipv4_address external_addr;
window_handle main_window;
net_socket external_socket = no_socket;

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
