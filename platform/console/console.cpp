// The console front-end: the operator window as lines on standard error, and
// the buttons as lines on standard input.
//
//   out (stderr)  "<label> <text>" for every change of a field or a button,
//                 "<caption>: <text>" for a message box, which does not wait
//   in (stdin)    "start", "stop", "exit"; SIGINT and SIGTERM act as "exit"
#include "platform/platform.h"

#include "app/resource.h"
#include "platform/posix/exit_signals.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

int console_window;  // its address is the window's handle
std::atomic<bool> start_enabled{true};
std::atomic<bool> stop_enabled{true};
std::atomic<bool> dialog_ended{false};
std::atomic<int> dialog_result{0};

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

// One whole line with one write, so lines from two threads never interleave.
void write_line(const char* a, const char* b)
{
    char line[1100];
    int n = std::snprintf(line, sizeof line, "%s %s\n", a, b);
    if (n < 0)
        return;
    if (n >= static_cast<int>(sizeof line)) {
        n = sizeof line - 1;
        line[n - 1] = '\n';
    }
    (void)!write(2, line, static_cast<size_t>(n));
}

void console_set_text(window_handle, int id, const char* text) { write_line(label_of(id), text); }

void console_set_number(window_handle, int id, unsigned number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", number);
    write_line(label_of(id), text);
}

void console_enable(window_handle, int id, bool enabled)
{
    if (id == IDC_START)
        start_enabled.store(enabled);
    else if (id == IDC_STOP)
        stop_enabled.store(enabled);
    write_line(label_of(id), enabled ? "enabled" : "disabled");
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
    write_line(head, body);
}

// A line is a command when it reads as one, blanks and a CR around it aside.
int command_of(const char* line)
{
    while (*line == ' ' || *line == '\t')
        line++;
    size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\t' || line[len - 1] == '\r'))
        len--;
    auto is = [&](const char* word) { return len == std::strlen(word) && std::strncmp(line, word, len) == 0; };
    if (is("start"))
        return start_enabled.load() ? IDC_START : 0;
    if (is("stop"))
        return stop_enabled.load() ? IDC_STOP : 0;
    if (is("exit"))
        return IDC_EXIT;
    return 0;
}

// Collects stdin into lines and gives each one's command to proc. A line too
// long for the buffer is no command: it is dropped up to its end.
struct line_reader {
    char buf[256];
    size_t len;
    bool dropping;
};

void take_input(line_reader* r, const char* data, size_t n, dialog_procedure proc)
{
    for (size_t i = 0; i < n && !dialog_ended.load(); i++) {
        char c = data[i];
        if (c == '\n') {
            r->buf[r->len] = '\0';
            int id = r->dropping ? 0 : command_of(r->buf);
            r->len = 0;
            r->dropping = false;
            if (id != 0)
                proc(&console_window, wm_command, static_cast<std::uintptr_t>(id), 0);
        } else if (r->len + 1 < sizeof r->buf) {
            r->buf[r->len++] = c;
        } else {
            r->dropping = true;
        }
    }
}

int console_run_dialog(dialog_procedure proc)
{
    int exit_signal = catch_exit_signals();
    dialog_ended.store(false);
    proc(&console_window, wm_initdialog, 0, 0);
    line_reader reader{};
    bool input_open = true;
    while (!dialog_ended.load()) {
        pollfd fds[2] = {{exit_signal, POLLIN, 0}, {0, POLLIN, 0}};
        int n = poll(fds, input_open ? 2 : 1, -1);
        if (n < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            proc(&console_window, wm_command, IDC_EXIT, 0);
            continue;
        }
        if (input_open && fds[1].revents) {
            char data[256];
            ssize_t got = read(0, data, sizeof data);
            if (got <= 0 && !(got < 0 && errno == EINTR))
                input_open = false;  // end of input changes nothing
            else if (got > 0)
                take_input(&reader, data, static_cast<size_t>(got), proc);
        }
    }
    proc(&console_window, wm_destroy, 0, 0);
    return dialog_result.load();
}

void console_end_dialog(window_handle, int result)
{
    dialog_result.store(result);
    dialog_ended.store(true);
}

}  // namespace

const window_backend console_front_end = {
    console_set_text, console_set_number, console_enable, console_message_box, console_run_dialog, console_end_dialog,
};
