// The line for the service manager: "<fields>, Priority: nice <n>, Game
// server heard: <n> s ago" and, until a run sets up again, ", Error: <the last
// error box's text>".
#include "front_end/console/service_status.h"

#include "common/text.h"
#include "front_end/console/host.h"
#include "front_end/console/lines.h"

#include <cstring>

namespace {

char recorded_fields[1100];
int recorded_nice;
char recorded_error[text_size];
char recorded_heard[64] = "never";

}  // namespace

void record_service_fields_locked(const char* fields)
{
    std::snprintf(recorded_fields, sizeof recorded_fields, "%s", fields);
}

void record_service_nice_locked(int nice) { recorded_nice = nice; }

void record_service_error_locked(const char* error)
{
    std::snprintf(recorded_error, sizeof recorded_error, "%s", error);
}

bool record_service_heard_locked(const char* heard)
{
    if (std::strcmp(recorded_heard, heard) == 0)
        return false;
    std::snprintf(recorded_heard, sizeof recorded_heard, "%s", heard);
    return true;
}

bool service_error_recorded_locked() { return recorded_error[0] != '\0'; }

void send_service_status_locked()
{
    char text[sizeof recorded_fields];
    std::size_t len = 0;
    append(text, sizeof text, &len, "%s", recorded_fields);
    append(text, sizeof text, &len, ", %s nice %d", priority_label, recorded_nice);
    append(text, sizeof text, &len, ", %s %s", server_heard_label, recorded_heard);
    if (recorded_error[0] != '\0')
        append(text, sizeof text, &len, ", Error: %s", recorded_error);
    console_status(text);
}
