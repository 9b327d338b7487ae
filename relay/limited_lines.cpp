// The limits of the relay's lines that may come as often as an outsider likes.
#include "relay/limited_lines.h"

#include "platform/clock.h"
#include "platform/diag.h"

#include <initializer_list>

diag_limit no_entries_lines;
diag_limit not_from_server_lines;
diag_limit player_failed_lines;
diag_limit take_failed_lines;

void diag_write_limited(diag_limit& limit, const char* text)
{
    if (diag_line_allowed(limit, clock_seconds()))
        diag_write(text);
}

void clear_line_seconds()
{
    for (diag_limit* limit : {&no_entries_lines, &not_from_server_lines, &player_failed_lines, &take_failed_lines})
        diag_clear_second(*limit);
}
