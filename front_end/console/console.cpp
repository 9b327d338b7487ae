// The console's lines: the operator window as lines, for the front-ends that
// have no window. The console (terminal.cpp) writes them to standard error and
// takes the buttons as lines on standard input; the Windows service
// (win32/service_front_end.cpp) writes them to its log. Each host gives the
// few things that differ (front_end/console/lines.h).
//
//   out (stderr)  "<label> <text>" for every change of a field or a button (a
//                 field's line that repeats its previous one is left out),
//                 "<caption>: <text>" for a message box, which does not wait,
//                 and after an error box or a failed announcement a
//                 "Cause: ..." line in plain words,
//                 "Player: ...", "Player back: ..." and "Player gone: ..." as
//                 entries are taken, taken back and freed,
//                 "Player kept: ..." for each taken back after a restart,
//                 "Priority: nice <n> (-20 was refused)" once
//   in (stdin)    "start", "stop", "exit"; "status" writes every field again,
//                 the priority, the lines left out and the players; any other
//                 line writes the commands
//   signals       SIGINT and SIGTERM act as "exit"; SIGHUP as "status"
//
// Under a service manager the fields, the priority and the last error also go
// to it in one line (systemd's STATUS=), and the first run's bound external
// socket tells it that the relay is ready.
#include "platform/clock.h"
#include "front_end/console/lines.h"
#include "platform/diag.h"
#include "platform/net.h"
#include "platform/window.h"

#include "platform/controls.h"
#include "platform/resource.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr int text_limit = 512;  // a field's text, as the window holds it
constexpr int player_line_limit = 96;
constexpr int listed_line_limit = player_line_limit + 64;  // and ", after <s> s, <in> in, <out> out"
constexpr int players = 64;
constexpr const char listed_prefix[] = "Listed: ";  // a listing's start, which no filter counts as a take
constexpr const char error_caption[] = "Error";
constexpr const char lookup_context[] = "get_my_ip:";        // the start-up lookup's error boxes begin so
constexpr const char wait_context[] = "main_loop: select:";  // and those of the relay's wait and its watches

std::atomic<bool> start_enabled{true};
std::atomic<bool> stop_enabled{true};

// The fields as the window would show them, top to bottom and left to right,
// and the two buttons below them.
constexpr int shown_ids[] = {IDC_INTERNAL_ADDRESS, IDC_EXTERNAL_ADDRESS, IDC_HLDS_RUNNING, IDC_SERVER_PUBLIC,
                             IDC_ACTIVE_CLIENTS,   IDC_STATUS,           IDC_START,        IDC_STOP};
constexpr int field_count = 6;  // the first six of shown_ids; the rest are buttons
constexpr int shown_count = sizeof shown_ids / sizeof shown_ids[0];

// What status writes: kept here because the fields belong to the window, and
// the entries table to the relay thread. The lock also keeps every line whole
// and in order, whichever thread writes it.
std::mutex console_lock;
char shown_text[shown_count][text_limit];
bool field_written[field_count];               // a line of the field was written in this process
char player_text[players][player_line_limit];  // "" while the entry is free
const player_figures* player_counts[players];  // the entry's figures; null: none given
bool shown_ready;
int relay_nice;               // what the relay thread runs at, as the last run told
bool priority_told;           // the line of a refused -20 was written
char last_error[text_limit];  // the last error box's text, "" once a run has set up

const char* label_of(int id)
{
    switch (id) {
    case IDC_INTERNAL_ADDRESS: return "Internal Address:";
    case IDC_EXTERNAL_ADDRESS: return "External Address:";
    case IDC_HLDS_RUNNING: return "HLDS running?";
    case IDC_SERVER_PUBLIC: return "Server public?";
    case IDC_ACTIVE_CLIENTS: return "Active clients:";
    case IDC_STATUS: return "Status:";
    case IDC_START: return "Start:";
    case IDC_STOP: return "Stop:";
    case IDC_EXIT: return "Exit:";
    default: return "?";
    }
}

int shown_index(int id)
{
    for (int i = 0; i < shown_count; i++)
        if (shown_ids[i] == id)
            return i;
    return -1;
}

// The template's texts until the first change: status shows them as the window would.
void fill_shown_texts()
{
    if (shown_ready)
        return;
    shown_ready = true;
    // Until a run says, the relay thread would run at the nice value it inherits.
    relay_nice = console_inherited_nice();
    for (int i = 0; i < shown_count; i++) {
        std::snprintf(shown_text[i], text_limit, "%s", "enabled");
        for (const control& c : window_controls)
            if (c.id == shown_ids[i] && i < field_count)
                std::snprintf(shown_text[i], text_limit, "%.*s", static_cast<int>(c.text.size()), c.text.data());
    }
}

// Adds "<a> <b>\n" to buf at *len, cut to fit.
void add_line(char* buf, size_t size, size_t* len, const char* a, const char* b)
{
    if (*len >= size)
        return;
    int n = std::snprintf(buf + *len, size - *len, "%s%s%s\n", a, *a != '\0' ? " " : "", b);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) >= size - *len) {
        *len = size;
        buf[size - 1] = '\n';
        return;
    }
    *len += static_cast<size_t>(n);
}

// One whole line with one write, so lines never interleave. The caller holds console_lock.
void write_line_locked(const char* a, const char* b)
{
    char line[1100];
    size_t len = 0;
    add_line(line, sizeof line, &len, a, b);
    console_write(line, len);
}

void write_line(const char* a, const char* b)
{
    std::lock_guard<std::mutex> hold(console_lock);
    write_line_locked(a, b);
}

// Appends formatted text at *len, cut to fit.
template <typename... Args> void append(char* buf, size_t size, size_t* len, const char* format, Args... args)
{
    if (*len >= size)
        return;
    int n = std::snprintf(buf + *len, size - *len, format, args...);
    if (n < 0)
        return;
    *len = static_cast<size_t>(n) >= size - *len ? size - 1 : *len + static_cast<size_t>(n);
}

// The fields, the priority and the last error in one line for the service
// manager (`systemctl status`). The caller holds console_lock.
void send_service_status()
{
    char text[1100];
    size_t len = 0;
    for (int i = 0; i < field_count; i++)
        append(text, sizeof text, &len, "%s%s %s", i > 0 ? ", " : "", label_of(shown_ids[i]), shown_text[i]);
    append(text, sizeof text, &len, ", Priority: nice %d", relay_nice);
    if (last_error[0] != '\0')
        append(text, sizeof text, &len, ", Error: %s", last_error);
    console_status(text);
}

// Keeps the window's text for id; true when it changed.
bool keep_text(int id, const char* text)
{
    fill_shown_texts();
    int i = shown_index(id);
    if (i < 0 || std::strncmp(shown_text[i], text, text_limit - 1) == 0)
        return false;
    std::snprintf(shown_text[i], text_limit, "%s", text);
    return true;
}

// A field's line is written when its text differs from the field's last line
// (a game server that stays down would say "HLDS running? No" every query);
// a button's line always, as a script waits for it.
void show_text(int id, const char* text)
{
    std::lock_guard<std::mutex> hold(console_lock);
    int i = shown_index(id);
    bool field = i >= 0 && i < field_count;
    bool changed = keep_text(id, text);
    if (!field || changed || !field_written[i])
        write_line_locked(label_of(id), text);
    if (field)
        field_written[i] = true;
    if (changed && field)
        send_service_status();
}

// What an error number means here, in words an operator acts on. A lookup's
// numbers are the ones the platform's lookup gives, not the host's bind's; the
// host tells what its numbers mean.
void explain(char* buf, size_t size, const ipv4_address* where, int error)
{
    char ip[16] = "";
    unsigned port = 0;
    if (where != nullptr) {
        net_inet_ntoa(where->addr, ip, sizeof ip);
        port = net_ntohs(where->port);
    }
    bool lookup = std::strncmp(last_error, lookup_context, sizeof lookup_context - 1) == 0;
    bool wait = std::strncmp(last_error, wait_context, sizeof wait_context - 1) == 0;
    error_meaning meaning = console_meaning_of(error, lookup);
    if (where != nullptr && meaning == error_meaning::in_use)
        std::snprintf(buf, size, "%s:%u is in use by another program.", ip, port);
    else if (where != nullptr && meaning == error_meaning::not_an_address)
        std::snprintf(buf, size, "%s is not an address of this host, so port %u cannot be bound on it.", ip, port);
    else if (where != nullptr && meaning == error_meaning::low_port && port < 1024)
        std::snprintf(buf, size,
                      "port %u of %s is below 1024, and this program lacks the capability to bind it "
                      "(CAP_NET_BIND_SERVICE).",
                      port, ip);
    else if (wait && meaning == error_meaning::too_many_files)
        // The socket was made: what the limit refused is the wait's own descriptor.
        std::snprintf(buf, size,
                      "too many open files: no descriptor left for the relay's wait (the process's limit, "
                      "RLIMIT_NOFILE, is reached).");
    else if (where != nullptr && meaning == error_meaning::too_many_files)
        std::snprintf(buf, size,
                      "too many open files: no socket for %s:%u (the process's limit, RLIMIT_NOFILE, is reached).", ip,
                      port);
    else if (meaning == error_meaning::too_many_files)
        std::snprintf(buf, size, "too many open files (the process's limit, RLIMIT_NOFILE, is reached).");
    else if (meaning == error_meaning::no_host_address)
        std::snprintf(buf, size, "this host's name has no IPv4 address, in /etc/hosts or at the name server.");
    else if (meaning == error_meaning::lookup_timed_out)
        std::snprintf(buf, size, "the name server gave no answer within 5 s.");
    else {
        char said[128];
        console_error_words(error, said, sizeof said);
        if (where != nullptr)
            std::snprintf(buf, size, "error %d for %s:%u: %s.", error, ip, port, said);
        else
            std::snprintf(buf, size, "error %d: %s.", error, said);
    }
}

}  // namespace

void console_set_text(window_handle, int id, const char* text) { show_text(id, text); }

void console_set_number(window_handle, int id, unsigned number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", number);
    show_text(id, text);
}

void console_enable(window_handle, int id, bool enabled)
{
    if (id == IDC_START)
        start_enabled.store(enabled);
    else if (id == IDC_STOP)
        stop_enabled.store(enabled);
    show_text(id, enabled ? "enabled" : "disabled");
    // A run disables Start once it has bound its external socket: the last
    // error is mended then.
    if (id == IDC_START && !enabled) {
        console_ready();
        std::lock_guard<std::mutex> hold(console_lock);
        if (last_error[0] != '\0') {
            last_error[0] = '\0';
            send_service_status();
        }
    }
}

void console_message_box(window_handle, const char* text, const char* caption, unsigned)
{
    // Nobody is there to dismiss a box: show its text without the line end and go on.
    char body[600];
    std::snprintf(body, sizeof body, "%s", text);
    size_t len = std::strlen(body);
    while (len > 0 && (body[len - 1] == '\n' || body[len - 1] == '\r'))
        body[--len] = '\0';
    char head[64];
    std::snprintf(head, sizeof head, "%s:", caption);
    std::lock_guard<std::mutex> hold(console_lock);
    write_line_locked(head, body);
    if (std::strcmp(caption, error_caption) == 0) {
        fill_shown_texts();
        std::snprintf(last_error, sizeof last_error, "%s", body);
        send_service_status();
    }
}

namespace {

// Keeps the entry's line for its listing. The caller holds console_lock.
void list_player(int index, const char* line, const player_figures* figures)
{
    if (index >= 0 && index < players) {
        std::snprintf(player_text[index], sizeof player_text[index], "%s", line);
        player_counts[index] = figures;
    }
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
    if (index >= 0 && index < players) {
        player_text[index][0] = '\0';
        player_counts[index] = nullptr;
    }
}

void console_show_priority(window_handle, int nice)
{
    std::lock_guard<std::mutex> hold(console_lock);
    fill_shown_texts();
    if (nice != -20 && !priority_told) {
        priority_told = true;
        char text[64];
        std::snprintf(text, sizeof text, "nice %d (-20 was refused)", nice);
        write_line_locked("Priority:", text);
    }
    if (nice != relay_nice) {
        relay_nice = nice;
        send_service_status();
    }
}

void console_explain_error(window_handle, const ipv4_address* where, int error)
{
    std::lock_guard<std::mutex> hold(console_lock);
    char text[200];
    explain(text, sizeof text, where, error);
    write_line_locked("Cause:", text);
}

void console_tell_cause(window_handle, const char* text) { write_line("Cause:", text); }

namespace {

// "Listed: <player> via <internal>, after <s> s, <in> in, <out> out" for entry index.
void add_listed_line(char* buf, size_t size, size_t* len, int index)
{
    // The entry's line is "Player: <pair>", "Player back: <pair>" or "Player
    // kept: <pair>"; the addresses hold ':' but never ": ".
    const char* pair = player_text[index];
    if (const char* kind_end = std::strstr(pair, ": "))
        pair = kind_end + 2;
    std::int32_t after = 0;
    std::uint32_t in = 0, out = 0;
    if (const player_figures* f = player_counts[index]) {
        after = seconds_between(clock_seconds(), f->taken_time.load(std::memory_order_relaxed));
        in = f->in.load(std::memory_order_relaxed);
        out = f->out.load(std::memory_order_relaxed);
    }
    char line[listed_line_limit];
    std::snprintf(line, sizeof line, "%s%.*s, after %d s, %u in, %u out", listed_prefix, player_line_limit, pair,
                  static_cast<int>(after), static_cast<unsigned>(in), static_cast<unsigned>(out));
    add_line(buf, size, len, "", line);
}

// Every field and button again, the priority, the lines left out, then one
// line per player, in one write. No line of it starts with "Player": a filter
// that counts takes must not count a listing.
void write_status()
{
    char block[shown_count * (text_limit + 24) + 200 + players * (listed_line_limit + 1)];
    size_t len = 0;
    std::lock_guard<std::mutex> hold(console_lock);
    fill_shown_texts();
    for (int i = 0; i < shown_count; i++)
        add_line(block, sizeof block, &len, label_of(shown_ids[i]), shown_text[i]);
    char text[160];
    std::snprintf(text, sizeof text, "nice %d", relay_nice);
    add_line(block, sizeof block, &len, "Priority:", text);
    std::snprintf(text, sizeof text, "%llu no-entries lines, %llu not-from-server lines, %llu failure lines",
                  static_cast<unsigned long long>(diag_left_out(diag_no_entries)),
                  static_cast<unsigned long long>(diag_left_out(diag_not_from_server)),
                  static_cast<unsigned long long>(diag_left_out(diag_player_failed) + diag_left_out(diag_take_failed)));
    add_line(block, sizeof block, &len, "Left out:", text);
    for (int i = 0; i < players; i++)
        if (player_text[i][0] != '\0')
            add_listed_line(block, sizeof block, &len, i);
    console_write(block, len);
}

}  // namespace

const char* console_label_of(int id) { return label_of(id); }
void console_write_line(const char* a, const char* b) { write_line(a, b); }
bool console_start_enabled() { return start_enabled.load(); }
bool console_stop_enabled() { return stop_enabled.load(); }
void console_write_status() { write_status(); }
