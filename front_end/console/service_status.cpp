// The line for the service manager: "<fields>, Priority: nice <n>, Game
// server heard: <n> s ago" and, until a run sets up again, ", Error: <the last
// error box's text>".
#include "front_end/console/service_status.h"

#include "common/text.h"
#include "front_end/console/host.h"
#include "front_end/console/lines.h"

#include <cstring>

namespace {

char kept_fields[1100];
int kept_nice;
char kept_error[text_size];
char kept_heard[64] = "never";

}  // namespace

void keep_service_fields_locked(const char* fields) { std::snprintf(kept_fields, sizeof kept_fields, "%s", fields); }

void keep_service_nice_locked(int nice) { kept_nice = nice; }

void keep_service_error_locked(const char* error) { std::snprintf(kept_error, sizeof kept_error, "%s", error); }

bool keep_service_heard_locked(const char* heard)
{
    if (std::strcmp(kept_heard, heard) == 0)
        return false;
    std::snprintf(kept_heard, sizeof kept_heard, "%s", heard);
    return true;
}

bool service_error_kept_locked() { return kept_error[0] != '\0'; }

void send_service_status_locked()
{
    char text[sizeof kept_fields];
    std::size_t len = 0;
    append(text, sizeof text, &len, "%s", kept_fields);
    append(text, sizeof text, &len, ", %s nice %d", priority_label, kept_nice);
    append(text, sizeof text, &len, ", %s %s", server_heard_label, kept_heard);
    if (kept_error[0] != '\0')
        append(text, sizeof text, &len, ", Error: %s", kept_error);
    console_status(text);
}
