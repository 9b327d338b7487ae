// The field mirror, and each change of a field or a button as a line.
#include "front_end/console/fields.h"

#include "common/controls.h"
#include "common/failed_call.h"
#include "common/text.h"
#include "front_end/console/host.h"
#include "front_end/console/lines.h"
#include "front_end/console/service_status.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> start_enabled{true};
std::atomic<bool> stop_enabled{true};

// Kept here because the fields belong to the window; all under console_lock.
char shown_text[shown_count][text_size];
bool field_written[field_count];  // a line of the field was written in this process
bool shown_ready;
int relay_nice;            // what the relay thread runs at, as the last run told
bool priority_told;        // the line of a refused -20 was written
bool fields_set;           // the first run has set them, or its set-up has failed
void (*write_when_set)();  // a status block asked before then

constexpr bool labels_end_in_nul()
{
    for (const control& c : window_controls)
        if (c.labels != IDC_NONE && c.text.data()[c.text.size()] != '\0')
            return false;
    return true;
}
static_assert(labels_end_in_nul(), "a label's text is written as it stands in the table");

const char* label_of(int id)
{
    // The fields' labels are the window's own; the status line has none there,
    // and the buttons say what they are.
    for (const control& c : window_controls)
        if (c.labels == id && id != IDC_NONE)
            return c.text.data();
    switch (id) {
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

// The fields' part of the service manager's line.
void record_service_fields()
{
    char text[1100];
    std::size_t len = 0;
    for (int i = 0; i < field_count; i++)
        append(text, sizeof text, &len, "%s%s %s", i > 0 ? ", " : "", label_of(shown_ids[i]), shown_text[i]);
    record_service_fields_locked(text);
}

// The template's texts until the first change: status shows them as the window would.
void fill_shown_texts()
{
    if (shown_ready)
        return;
    shown_ready = true;
    // Until a run says, the relay thread would run at the nice value it inherits.
    relay_nice = console_inherited_nice();
    record_service_nice_locked(relay_nice);
    for (int i = 0; i < shown_count; i++) {
        std::snprintf(shown_text[i], text_size, "%s", "enabled");
        for (const control& c : window_controls)
            if (c.id == shown_ids[i] && i < field_count)
                std::snprintf(shown_text[i], text_size, "%.*s", static_cast<int>(c.text.size()), c.text.data());
    }
    record_service_fields();
}

void mark_fields_set_locked()
{
    if (fields_set)
        return;
    fields_set = true;
    void (*write)() = write_when_set;
    write_when_set = nullptr;
    if (write != nullptr)
        write();
}

// Records the window's text for id; true when it changed.
bool record_text(int id, const char* text)
{
    fill_shown_texts();
    int i = shown_index(id);
    if (i < 0 || std::strncmp(shown_text[i], text, text_size - 1) == 0)
        return false;
    std::snprintf(shown_text[i], text_size, "%s", text);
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
    bool changed = record_text(id, text);
    if (!field || changed || !field_written[i])
        write_line_locked(label_of(id), text);
    if (field)
        field_written[i] = true;
    if (changed && field) {
        record_service_fields();
        send_service_status_locked();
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
    // Stop is the last that a run's set-up sets.
    if (id == IDC_STOP) {
        std::lock_guard<std::mutex> hold(console_lock);
        mark_fields_set_locked();
    }
    // A run disables Start once it has bound its external socket: the last
    // error is mended then.
    if (id == IDC_START && !enabled) {
        console_ready();
        std::lock_guard<std::mutex> hold(console_lock);
        if (service_error_recorded_locked()) {
            record_service_error_locked("");
            send_service_status_locked();
        }
    }
}

void console_message_box(window_handle, const char* text, const char* caption, unsigned)
{
    // Nobody is there to dismiss a box: show its text without the line end and go on.
    char body[600];
    std::snprintf(body, sizeof body, "%s", text);
    std::size_t len = std::strlen(body);
    while (len > 0 && (body[len - 1] == '\n' || body[len - 1] == '\r'))
        body[--len] = '\0';
    char head[64];
    std::snprintf(head, sizeof head, "%s:", caption);
    std::lock_guard<std::mutex> hold(console_lock);
    write_line_locked(head, body);
    if (std::strcmp(caption, error_caption) == 0) {
        fill_shown_texts();
        record_service_error_locked(body);
        send_service_status_locked();
        // A set-up that fails leaves the fields as they are.
        mark_fields_set_locked();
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
        write_line_locked(priority_label, text);
    }
    if (nice != relay_nice) {
        relay_nice = nice;
        record_service_nice_locked(nice);
        send_service_status_locked();
    }
}

const char* console_label_of(int id) { return label_of(id); }
bool console_start_enabled() { return start_enabled.load(); }
bool console_stop_enabled() { return stop_enabled.load(); }

const char* shown_text_locked(int i)
{
    fill_shown_texts();
    return shown_text[i];
}

bool console_fields_set_locked() { return fields_set; }

void console_when_fields_set_locked(void (*write)()) { write_when_set = write; }

int relay_nice_locked()
{
    fill_shown_texts();
    return relay_nice;
}
