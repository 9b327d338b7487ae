// Start-up: everything the relay needs before the operator window opens.
#include "app/startup.h"

#include "app/command_line.h"
#include "app/dialog.h"
#include "common/box_looks.h"
#include "common/failed_call.h"
#include "common/text.h"
#include "front_end/console/status.h"
#include "platform/net.h"
#include "platform/window.h"
#include "relay/entries.h"
#include "relay/error_contexts.h"
#include "relay/limited_lines.h"
#include "relay/metrics.h"
#include "relay/socket_error.h"
#include "version.h"

#include <cstdlib>

namespace {

// The lookup's error numbers are its own, not the socket layer's.
constexpr error_context host_name_context = {"get_my_ip: gethostname", failed_call::lookup};
constexpr error_context host_address_context = {"get_my_ip: gethostbyname", failed_call::lookup};

}  // namespace

void get_my_ip()
{
    char name[text_size];
    if (net_gethostname(name, sizeof name) < 0) {
        show_socket_error(host_name_context);
        return;
    }
    std::uint32_t addr;
    if (net_lookup_host(name, &addr, 5000) < 0) {
        show_socket_error(host_address_context);
        return;
    }
    my_ip = addr;
}

int set_up_addresses(const char* argument_text)
{
    // An address on the command line needs no lookup, which under a silent name
    // server would hold the start for seconds and end in a needless error box.
    if (!command_line_gives_address(argument_text)) {
        get_my_ip();
        if (my_ip == 0) {
            window_message_box(nullptr, unknown_address_text, bad_address_caption, box_plain);
            return unknown_address_exit_code;
        }
    }
    if (read_command_line(argument_text) < 0) {
        window_message_box(nullptr, bad_address_text, bad_address_caption, box_plain);
        return -1;
    }
    return 0;
}

metrics_place metrics_place_of_environment()
{
    const char* instance = std::getenv(instance_variable);
    return {std::getenv(metrics_file_variable),
            instance != nullptr && instance[0] != '\0' ? instance : default_instance};
}

int mervyx_main(const char* argument_text, metrics_place metrics)
{
    // The console's status block counts the relay's lines left out, and its callers.
    console_left_out = {&no_entries_lines, &not_from_server_lines, {&player_failed_lines, &take_failed_lines}};
    console_callers = &callers;
    start_metrics(metrics.file, metrics.instance, MERVYX_VERSION_TEXT);
    net_startup();
    int code = set_up_addresses(argument_text);
    if (code == 0)
        code = window_run_dialog(dialog_proc);
    end_metrics();
    return code;
}
