// The status block and the players it lists.
#include "front_end/console/status.h"

#include "common/entry_count.h"
#include "common/line_prefixes.h"
#include "common/text.h"
#include "front_end/console/fields.h"
#include "front_end/console/host.h"
#include "front_end/console/lines.h"
#include "front_end/console/service_status.h"
#include "platform/clock.h"

#include <cstring>

left_out_limits console_left_out;
const caller_counts* console_callers;

namespace {

constexpr const char callers_label[] = "Callers:";
constexpr int player_line_limit = 96;
constexpr int listed_line_limit = sizeof listed_prefix + player_line_limit + 2 + player_figures_size;

// The entries' lines, kept here because the entries table belongs to the
// relay thread; under console_lock.
char player_text[entry_count][player_line_limit];  // "" while the entry is free
const player_figures* player_counts[entry_count];  // the entry's figures; null: none given

// Keeps the entry's line for its listing. The caller holds console_lock.
void list_player(int index, const char* line, const player_figures* figures)
{
    if (index >= 0 && index < entry_count) {
        std::snprintf(player_text[index], sizeof player_text[index], "%s", line);
        player_counts[index] = figures;
    }
}

bool server_heard;  // the game server's last datagram, under console_lock
std::int32_t server_heard_when;

// "<n> s ago" as of now, or "never".
void form_server_heard(char* buf, std::size_t size)
{
    if (server_heard)
        std::snprintf(buf, size, server_heard_format,
                      static_cast<int>(seconds_between(clock_seconds(), server_heard_when)));
    else
        std::snprintf(buf, size, "%s", server_never_heard);
}

std::uint64_t left_out_of(const diag_limit* limit) { return limit != nullptr ? diag_left_out(*limit) : 0; }

// "Listed: <player> via <internal>, after <s> s, <in> in, <out> out" for entry index.
void add_listed_line(char* buf, std::size_t size, std::size_t* len, int index)
{
    // The entry's line begins with player_taken_prefix, player_back_prefix or
    // player_kept_prefix, each ending in ": "; the addresses hold ':' but never ": ".
    const char* pair = player_text[index];
    if (const char* kind_end = std::strstr(pair, ": "))
        pair = kind_end + 2;
    const player_figures* f = player_counts[index];
    std::int32_t age =
        f != nullptr ? seconds_between(clock_seconds(), f->taken_time.load(std::memory_order_relaxed)) : 0;
    char figures[player_figures_size];
    form_player_figures(f, age, figures, sizeof figures);
    char line[listed_line_limit];
    std::snprintf(line, sizeof line, "%s%.*s, %s", listed_prefix, player_line_limit, pair, figures);
    add_line(buf, size, len, "", line);
}

// "Callers: <n> now, <t> taken, <g> taken over, <r> refused".
void add_callers_line(char* buf, std::size_t size, std::size_t* len)
{
    const caller_counts none{};
    const caller_counts& c = console_callers != nullptr ? *console_callers : none;
    char text[120];
    std::snprintf(text, sizeof text, "%u now, %llu taken, %llu taken over, %llu refused",
                  static_cast<unsigned>(c.now.load(std::memory_order_relaxed)),
                  static_cast<unsigned long long>(c.taken.load(std::memory_order_relaxed)),
                  static_cast<unsigned long long>(c.taken_over.load(std::memory_order_relaxed)),
                  static_cast<unsigned long long>(c.refused.load(std::memory_order_relaxed)));
    add_line(buf, size, len, callers_label, text);
}

}  // namespace

void console_player_taken(window_handle, int index, const char* line, const player_figures* figures)
{
    std::lock_guard<std::mutex> hold(console_lock);
    write_line_locked("", line);
    list_player(index, line, figures);
}

void console_player_listed(window_handle, int index, const char* line, const player_figures* figures)
{
    std::lock_guard<std::mutex> hold(console_lock);
    list_player(index, line, figures);
}

void console_player_gone(window_handle, int index, const char* line)
{
    std::lock_guard<std::mutex> hold(console_lock);
    if (line != nullptr)
        write_line_locked("", line);
    if (index >= 0 && index < entry_count) {
        player_text[index][0] = '\0';
        player_counts[index] = nullptr;
    }
}

void console_server_heard(window_handle, bool heard, std::int32_t when)
{
    std::lock_guard<std::mutex> hold(console_lock);
    server_heard = heard;
    server_heard_when = when;
    char text[64];
    form_server_heard(text, sizeof text);
    if (record_service_heard_locked(text))
        send_service_status_locked();
}

namespace {

// No line of the block starts with player_taken_prefix: a filter that counts
// takes must not count a listing. The caller holds console_lock.
void write_status_locked()
{
    char block[shown_count * (text_size + 24) + 200 + entry_count * (listed_line_limit + 1)];
    std::size_t len = 0;
    for (int i = 0; i < shown_count; i++)
        add_line(block, sizeof block, &len, console_label_of(shown_ids[i]), shown_text_locked(i));
    char text[160];
    std::snprintf(text, sizeof text, "nice %d", relay_nice_locked());
    add_line(block, sizeof block, &len, priority_label, text);
    std::snprintf(text, sizeof text, "%llu no-entries lines, %llu not-from-server lines, %llu failure lines",
                  static_cast<unsigned long long>(left_out_of(console_left_out.no_entries)),
                  static_cast<unsigned long long>(left_out_of(console_left_out.not_from_server)),
                  static_cast<unsigned long long>(left_out_of(console_left_out.failures[0]) +
                                                  left_out_of(console_left_out.failures[1])));
    add_line(block, sizeof block, &len, "Left out:", text);
    add_callers_line(block, sizeof block, &len);
    form_server_heard(text, sizeof text);
    add_line(block, sizeof block, &len, server_heard_label, text);
    for (int i = 0; i < entry_count; i++)
        if (player_text[i][0] != '\0')
            add_listed_line(block, sizeof block, &len, i);
    console_write(block, len);
}

}  // namespace

// Before the first run has set the fields they show the template's
// placeholders: the block waits for them.
void console_write_status()
{
    std::lock_guard<std::mutex> hold(console_lock);
    if (console_fields_set_locked())
        write_status_locked();
    else
        console_when_fields_set_locked(write_status_locked);
}
