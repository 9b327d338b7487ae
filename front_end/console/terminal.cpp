// The console on a POSIX host: the console's lines (lines.h) on standard
// error, the buttons as lines on standard input, the exit signals as Exit and
// SIGHUP as status; systemd hears of the relay through sd_notify.
#include "front_end/console/terminal.h"

#include "common/dialog_messages.h"
#include "front_end/console/backend.h"
#include "front_end/console/fields.h"
#include "front_end/console/host.h"
#include "front_end/console/lines.h"
#include "front_end/console/status.h"

#include "common/resource.h"
#include "platform/posix/exit_signals.h"
#include "platform/posix/service.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int console_window;  // its address is the window's handle
std::atomic<bool> dialog_ended{false};
std::atomic<int> dialog_result{0};
int wake_pipe[2] = {-1, -1};  // end_dialog from the relay thread wakes the dialog loop

// A button's command, or its state line when it is disabled: a disabled
// button gives no command, and the line tells a script why nothing happened.
void press(dialog_procedure proc, int id, bool enabled)
{
    if (enabled)
        proc(&console_window, wm_command, static_cast<std::uintptr_t>(id), 0);
    else
        console_write_line(console_label_of(id), "disabled");
}

// A line is a command when it reads as one, blanks and a CR around it aside.
void take_line(const char* line, dialog_procedure proc)
{
    while (*line == ' ' || *line == '\t')
        line++;
    size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\t' || line[len - 1] == '\r'))
        len--;
    auto is = [&](const char* word) { return len == std::strlen(word) && std::strncmp(line, word, len) == 0; };
    if (is("start"))
        press(proc, IDC_START, console_start_enabled());
    else if (is("stop"))
        press(proc, IDC_STOP, console_stop_enabled());
    else if (is("exit"))
        press(proc, IDC_EXIT, true);
    else if (is("status"))
        console_write_status();
    else
        console_write_line("", commands_text);
}

// Collects stdin into lines and acts on each. A line too long for the buffer
// is no command: it is dropped up to its end and answered with the commands.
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
            take_line(r->dropping ? "" : r->buf, proc);
            r->len = 0;
            r->dropping = false;
        } else if (r->len + 1 < sizeof r->buf) {
            r->buf[r->len++] = c;
        } else {
            r->dropping = true;
        }
    }
}

// The signals caught since the last look: Exit wins over a reload.
void take_signals(int fd, dialog_procedure proc)
{
    char bytes[16];
    bool exit = false, reload = false;
    ssize_t got;
    while ((got = read(fd, bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < got; i++) {
            exit = exit || bytes[i] == exit_signal_byte;
            reload = reload || bytes[i] == reload_signal_byte;
        }
    if (exit)
        proc(&console_window, wm_command, IDC_EXIT, 0);
    else if (reload)
        console_write_status();
}

int console_run_dialog(dialog_procedure proc)
{
    int exit_signal = catch_exit_signals();
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) < 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    dialog_ended.store(false);
    proc(&console_window, wm_initdialog, 0, 0);
    line_reader reader{};
    bool input_open = true;
    while (!dialog_ended.load()) {
        pollfd fds[3] = {{exit_signal, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}, {0, POLLIN, 0}};
        int n = poll(fds, input_open ? 3 : 2, -1);
        if (n < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            take_signals(exit_signal, proc);
            continue;
        }
        if (input_open && fds[2].revents) {
            char data[256];
            ssize_t got = read(0, data, sizeof data);
            if (got > 0) {
                take_input(&reader, data, static_cast<size_t>(got), proc);
            } else if (!(got < 0 && errno == EINTR)) {
                // Nobody can give a command any more: the dialog ends once no run is active.
                input_open = false;
                proc(&console_window, wm_input_ended, 0, 0);
            }
        }
    }
    proc(&console_window, wm_destroy, 0, 0);
    return dialog_result.load();
}

void console_end_dialog(window_handle, int result)
{
    dialog_result.store(result);
    dialog_ended.store(true);
    char c = 'e';
    if (wake_pipe[1] >= 0)
        (void)!write(wake_pipe[1], &c, 1);
}

}  // namespace

const window_backend console_front_end = console_lines_backend(console_run_dialog, console_end_dialog);

void console_write(const char* data, size_t n)
{
    while (n > 0) {
        ssize_t put = write(2, data, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        data += put;
        n -= static_cast<size_t>(put);
    }
}

error_meaning console_meaning_of(int error, bool lookup)
{
    switch (error) {
    case EADDRINUSE: return error_meaning::in_use;
    case EADDRNOTAVAIL: return error_meaning::not_an_address;
    case EACCES: return error_meaning::low_port;
    case EMFILE: return error_meaning::too_many_files;
    case ENOENT: return lookup ? error_meaning::no_host_address : error_meaning::other;
    case ETIMEDOUT: return lookup ? error_meaning::lookup_timed_out : error_meaning::other;
    default: return error_meaning::other;
    }
}

void console_error_words(int error, char* buf, size_t size)
{
    char words[128];
    std::snprintf(buf, size, "%s", strerror_r(error, words, sizeof words));
}

int console_inherited_nice()
{
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);
    return nice == -1 && errno != 0 ? 0 : nice;
}

void console_ready() { service_ready(); }

void console_status(const char* text) { service_status(text); }
