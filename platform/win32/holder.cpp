// The holder: a copy of the service's exe, started by its stop with the
// store's sockets on its standard input. It makes them its own, says so on
// its standard output, reads nothing from them (their receive buffers keep
// what comes meanwhile) and serves the named pipe \\.\pipe\mervyx-<service>
// until the service's next process takes them, or 60 s have passed: then it
// closes every socket and ends. It opens no window or box and writes no line.
#include "platform/win32/holder.h"

#include "platform/hand_over.h"
#include "platform/win32/holder_io.h"
#include "platform/win32/ws2.h"

#include <cstdio>
#include <cstring>
#include <sddl.h>

namespace {

// Each player's socket queues what comes while nobody reads: about 256 KiB
// each (the external socket keeps its 1 MiB); the host may grant less.
constexpr int held_entry_buffer = 256 * 1024;
// Who may open the pipe: as the holder folder, users nothing; local clients only.
constexpr const char pipe_rules[] = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)";

stored_socket held[stored_max];
int held_count;
unsigned char message[hand_over_max_size];

// The sockets on standard input: false when the message is not whole.
bool take_from_service()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    unsigned char header[hand_over_header_size];
    if (!read_whole(input, header, sizeof header))
        return false;
    int count = read_hand_over_header(header, hand_over_kind::sockets);
    for (int k = 0; k < count; k++) {
        unsigned char record[hand_over_record_size];
        socket_info info;
        if (!read_whole(input, record, sizeof record))
            return false;
        if (!read_hand_over_record(record, &info, held[held_count].name))
            continue;
        net_socket s = ws2_socket_from(&info);
        if (s == no_socket)
            continue;
        if (std::strncmp(held[held_count].name, "entry-", 6) == 0)
            net_set_receive_buffer(s, held_entry_buffer);
        held[held_count].sock = s;
        held_count++;
    }
    return count >= 0;
}

// Whether a pipe of the name is there already: at once, whether or not it
// has an instance free.
bool pipe_exists(const char* name) { return WaitNamedPipeA(name, 1) || GetLastError() != ERROR_FILE_NOT_FOUND; }

// The pipe's first and only instance: another program that made one of this
// name first keeps it, and this holder gives up. The look first, as Wine
// makes a further instance of a name even when asked for the first.
HANDLE make_pipe(const char* service)
{
    char name[service_name_max + 32];
    form_pipe_name(service, name);
    if (pipe_exists(name))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES rules = {sizeof rules, nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(pipe_rules, SDDL_REVISION_1, &descriptor, nullptr))
        return INVALID_HANDLE_VALUE;
    rules.lpSecurityDescriptor = descriptor;
    HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   hand_over_max_size, hand_over_header_size, 0, &rules);
    LocalFree(descriptor);
    return pipe;
}

bool say_held()
{
    unsigned char word[hand_over_header_size];
    form_hand_over_header(hand_over_kind::held, 0, word);
    DWORD written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), word, sizeof word, &written, nullptr) && written == sizeof word;
}

// The process id of the service now (its successor, starting): 0 when none.
DWORD service_process(const char* service)
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE s = manager != nullptr ? OpenServiceA(manager, service, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    bool known = s != nullptr && QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                                      sizeof status, &needed);
    if (s != nullptr)
        CloseServiceHandle(s);
    if (manager != nullptr)
        CloseServiceHandle(manager);
    return known ? status.dwProcessId : 0;
}

// Hands every socket to the connected client, process pid, and waits for its
// word that it took them: true when it came.
bool hand_over(HANDLE pipe, DWORD pid)
{
    DWORD length = form_sockets_message(held, held_count, pid, message);
    ULONGLONG deadline = GetTickCount64() + hand_over_word_ms;
    unsigned char word[hand_over_header_size];
    return pipe_transfer(pipe, message, length, true, deadline) &&
           pipe_transfer(pipe, word, sizeof word, false, deadline) &&
           read_hand_over_header(word, hand_over_kind::taken) == 0;
}

// Waits for a client by the deadline: true when one is connected.
bool wait_client(HANDLE pipe, HANDLE event, ULONGLONG deadline)
{
    OVERLAPPED o{};
    o.hEvent = event;
    if (ConnectNamedPipe(pipe, &o))
        return true;
    DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED)
        return true;
    if (error != ERROR_IO_PENDING)
        return false;
    ULONGLONG t = GetTickCount64();
    DWORD left = t < deadline ? static_cast<DWORD>(deadline - t) : 0;
    if (WaitForSingleObject(event, left) != WAIT_OBJECT_0)
        CancelIo(pipe);
    DWORD unused = 0;
    return GetOverlappedResult(pipe, &o, &unused, TRUE) != 0;
}

// Serves the pipe until the service's own process has taken the sockets or
// the deadline has passed; a hand-over under way runs to its end. Any other
// client is let go with nothing.
void serve(HANDLE pipe, const char* service, ULONGLONG deadline)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        return;
    while (GetTickCount64() < deadline && wait_client(pipe, event, deadline)) {
        ULONG client = 0;
        DWORD own = service_process(service);
        bool done = GetNamedPipeClientProcessId(pipe, &client) && own != 0 && client == own && hand_over(pipe, client);
        if (done)
            break;
        (void)DisconnectNamedPipe(pipe);
    }
    CloseHandle(event);
}

}  // namespace

void holder_set_service(const char* name, const char* state_folder)
{
    std::snprintf(holder_service, sizeof holder_service, "%s", name);
    std::snprintf(holder_folder, sizeof holder_folder, "%s\\holder", state_folder);
}

bool is_holder_start(const char* argument_text)
{
    std::size_t n = sizeof holder_word - 1;
    return std::strncmp(argument_text, holder_word, n) == 0 && argument_text[n] == ' ';
}

int holder_main(const char* argument_text)
{
    const char* service = argument_text + sizeof holder_word;
    ULONGLONG deadline = GetTickCount64() + holder_life_ms;
    net_startup();
    int code = 1;
    if (take_from_service()) {
        HANDLE pipe = make_pipe(service);
        if (pipe != INVALID_HANDLE_VALUE) {
            if (say_held()) {
                serve(pipe, service, deadline);
                code = 0;
            }
            CloseHandle(pipe);
        }
    }
    for (int i = 0; i < held_count; i++)
        (void)net_close_stream(held[i].sock);
    return code;
}
