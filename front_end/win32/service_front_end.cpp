// The Windows service: the console's lines in its own log, as nobody could dismiss a box.
//
//   state folder  ProgramData\mervyx\<service name>, made when missing: the
//                 working directory, so master.ini lives there, relay.log,
//                 metrics.prom (the figures for monitoring) and ports.dat
//                 (the players' ports for a start after a crash)
//   RUNNING       once the first run has bound its external socket
//   STOP          Exit: STOP_PENDING, then STOPPED once the run has ended
//                 (at the end of its pass) and parked its players' sockets
//                 in a holder for the next start (platform/win32/park.h),
//                 exit code 0; SHUTDOWN the same without the park
//   PARAMCHANGE   the status block, as `status` writes it on the console
//   a run that fails (a bind, say) ends the service: STOPPED with the
//   program's exit code as the service's own (ERROR_SERVICE_SPECIFIC_ERROR)
#include "front_end/win32/service_front_end.h"

#include "common/dialog_messages.h"
#include "common/resource.h"
#include "front_end/console/backend.h"
#include "front_end/console/fields.h"
#include "front_end/console/host.h"
#include "front_end/console/status.h"
#include "platform/log_file.h"

#include "platform/service.h"
#include "platform/win32/holder.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <windows.h>
#include <winsock.h>

#include <sddl.h>
#include <shlobj.h>

char service_name[service_name_size];
char service_metrics_file[service_path_size];
char service_ports_file[service_path_size];

namespace {

constexpr const char state_root[] = "mervyx";  // the services' folders in ProgramData
constexpr const char log_name[] = "relay.log";
// The service's folder keeps other users out: SYSTEM, the administrators and
// the service's own account (its owner) may change it, users read it. A local
// user could otherwise plant a link as relay.log, or a master.ini of theirs.
constexpr const char state_folder_rules[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)(A;OICI;FRFX;;;BU)";
constexpr DWORD start_wait_hint_ms = 30000;  // a set-up with a host-name lookup takes up to 5 s
// A pass waits 3 s at most; the park copies the exe and waits 5 s at most for the holder's word.
constexpr DWORD stop_wait_ms = 10000;
constexpr DWORD stop_poll_ms = 50;
constexpr DWORD stop_checkpoint_ms = 1000;  // STOP_PENDING's checkpoint goes up while the run ends

int service_window;  // its address is the window's handle
int (*service_body)();
int service_result;

std::mutex status_lock;  // the control handler's thread and the service's own report
SERVICE_STATUS_HANDLE status_handle;
SERVICE_STATUS status;

HANDLE stop_event;   // STOP or SHUTDOWN came: the dialog's thread presses Exit
HANDLE ended_event;  // end_dialog
std::atomic<int> dialog_result{0};

void report_locked(DWORD state, int exit_code, DWORD wait_hint)
{
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_STOPPED ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE;
    // The program's exit code is the service's own; -1 (a bad address) is 255, as on a POSIX host.
    status.dwWin32ExitCode = exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_code) & 0xFF;
    status.dwCheckPoint = wait_hint == 0 ? 0 : status.dwCheckPoint + 1;
    status.dwWaitHint = wait_hint;
    (void)SetServiceStatus(status_handle, &status);
}

void report(DWORD state, int exit_code, DWORD wait_hint)
{
    std::lock_guard<std::mutex> hold(status_lock);
    report_locked(state, exit_code, wait_hint);
}

DWORD WINAPI control(DWORD code, DWORD, LPVOID, LPVOID)
{
    switch (code) {
    case SERVICE_CONTROL_STOP: service_mark_parking_stop(); [[fallthrough]];
    case SERVICE_CONTROL_SHUTDOWN:
        report(SERVICE_STOP_PENDING, 0, stop_wait_ms);
        SetEvent(stop_event);
        return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE: console_write_status(); return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: {
        std::lock_guard<std::mutex> hold(status_lock);
        (void)SetServiceStatus(status_handle, &status);
        return NO_ERROR;
    }
    default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// A service's name is one folder's name: none of the characters that would
// name another folder or a file's stream.
bool is_folder_name(const char* name)
{
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strpbrk(name, "\\/:*?\"<>|") == nullptr;
}

// ProgramData\mervyx\<name>, made when missing, becomes the working directory: 0, or -1.
int enter_state_folder(const char* name)
{
    char data[MAX_PATH];
    if (!is_folder_name(name) || SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, data) != S_OK)
        return -1;
    char folder[MAX_PATH + 300];
    std::snprintf(folder, sizeof folder, "%s\\%s", data, state_root);
    if (!CreateDirectoryA(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return -1;
    std::snprintf(folder, sizeof folder, "%s\\%s\\%s", data, state_root, name);
    SECURITY_ATTRIBUTES rules = {sizeof rules, nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(state_folder_rules, SDDL_REVISION_1, &descriptor, nullptr))
        rules.lpSecurityDescriptor = descriptor;
    bool made = CreateDirectoryA(folder, &rules) || GetLastError() == ERROR_ALREADY_EXISTS;
    if (descriptor != nullptr)
        LocalFree(descriptor);
    std::snprintf(service_name, service_name_size, "%s", name);
    holder_set_service(name, folder);
    std::snprintf(service_metrics_file, service_path_size, "%s\\%s", folder, service_metrics_name);
    std::snprintf(service_ports_file, service_path_size, "%s\\%s", folder, service_ports_name);
    return made && SetCurrentDirectoryA(folder) ? 0 : -1;
}

// After Exit the run ends at the end of its pass and enables Start again;
// until then the service is stopping, so a restart finds its ports free.
void wait_for_run_end()
{
    for (DWORD waited = 0; !console_start_enabled() && waited < stop_wait_ms; waited += stop_poll_ms) {
        Sleep(stop_poll_ms);
        if ((waited + stop_poll_ms) % stop_checkpoint_ms == 0)
            report(SERVICE_STOP_PENDING, 0, stop_wait_ms - waited);
    }
}

void WINAPI service_main(DWORD argc, LPSTR* argv)
{
    const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    status_handle = RegisterServiceCtrlHandlerExA(name, control, nullptr);
    if (status_handle == nullptr) {
        service_result = 1;
        return;
    }
    report(SERVICE_START_PENDING, 0, start_wait_hint_ms);
    stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ended_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stop_event == nullptr || ended_event == nullptr || enter_state_folder(name) < 0 || log_open(log_name) < 0) {
        // Nowhere to say more: the service manager shows the error number.
        std::lock_guard<std::mutex> hold(status_lock);
        DWORD error = GetLastError();
        report_locked(SERVICE_STOPPED, 1, 0);
        status.dwWin32ExitCode = error != 0 ? error : ERROR_SERVICE_SPECIFIC_ERROR;
        (void)SetServiceStatus(status_handle, &status);
        service_result = 1;
        return;
    }
    service_result = service_body();
    wait_for_run_end();
    report(SERVICE_STOPPED, service_result, 0);
}

int service_run_dialog(dialog_procedure proc)
{
    proc(&service_window, wm_initdialog, 0, 0);
    // Nobody gives a service a command: a run that fails ends it.
    proc(&service_window, wm_input_ended, 0, 0);
    HANDLE events[] = {ended_event, stop_event};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        ResetEvent(stop_event);
        proc(&service_window, wm_command, IDC_EXIT, 0);
    }
    proc(&service_window, wm_destroy, 0, 0);
    return dialog_result.load();
}

void service_end_dialog(window_handle, int result)
{
    dialog_result.store(result);
    SetEvent(ended_event);
}

}  // namespace

bool run_as_service(int (*body)(), int* exit_code)
{
    service_body = body;
    char no_name[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{no_name, service_main}, {nullptr, nullptr}};
    // Started any other way, the process is no service: the call fails at once.
    if (!StartServiceCtrlDispatcherA(table))
        return false;
    *exit_code = service_result;
    return true;
}

// What the console's lines need from this host, for the service's log.

void console_write(const char* data, std::size_t n) { log_write(data, n); }

error_meaning console_meaning_of(int error, bool lookup)
{
    switch (error) {
    case WSAEADDRINUSE: return error_meaning::in_use;
    case WSAEADDRNOTAVAIL: return error_meaning::not_an_address;
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA: return lookup ? error_meaning::no_host_address : error_meaning::other;
    default: return error_meaning::other;
    }
}

void console_error_words(int error, char* buf, std::size_t size)
{
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), 0, buf, static_cast<DWORD>(size), nullptr);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' || buf[n - 1] == '.'))
        n--;
    if (n == 0)
        std::snprintf(buf, size, "%s", "no text for it");
    else
        buf[n] = '\0';
}

// Windows has no nice values; a thread starts at its process's normal priority.
int console_inherited_nice() { return 0; }

void console_ready()
{
    std::lock_guard<std::mutex> hold(status_lock);
    if (status.dwCurrentState == SERVICE_START_PENDING)
        report_locked(SERVICE_RUNNING, 0, 0);
}

// The service manager shows no status text of a service.
void console_status(const char*) {}

const window_backend service_front_end = console_lines_backend(service_run_dialog, service_end_dialog);
