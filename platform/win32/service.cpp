// The Windows service's store of sockets, kept in the process under the names
// that relay/store.cpp gives, as systemd's store is on Linux. A stop parks it
// in a holder (park.cpp); the next start of the service takes it back here,
// from the holder's pipe, before the first run binds anything. Windows has no
// watchdog or journal; the service speaks in
// front_end/win32/service_front_end.cpp.
#include "platform/diag.h"
#include "platform/net.h"
#include "platform/service.h"
#include "platform/win32/holder_io.h"
#include "platform/win32/park.h"
#include "platform/win32/ws2.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

stored_socket service_store[stored_max];  // the relay thread's: a take or a free stores or removes
int service_store_count;

constexpr DWORD take_wait_ms = 2000;  // a start that gets nothing from its holder by then binds afresh

std::atomic<bool> parking_stop{false};
bool taken;  // the first run's set-up has asked the holder

// Opens the holder's pipe by the deadline as a client the server may only
// identify, never act as: the handle, or INVALID_HANDLE_VALUE when no holder
// serves it (at once when there is no pipe at all).
HANDLE open_holder_pipe(ULONGLONG deadline)
{
    char name[service_name_max + 32];
    form_pipe_name(holder_service, name);
    for (;;) {
        HANDLE pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY)
            return pipe;
        ULONGLONG t = GetTickCount64();
        if (t >= deadline || !WaitNamedPipeA(name, static_cast<DWORD>(deadline - t)))
            return INVALID_HANDLE_VALUE;
    }
}

// The sockets the holder hands this process, into out: their count. Only
// from a pipe whose server is a copy in the holder folder, run as this
// service's account: another program that took the name first gets nothing
// and gives nothing.
int take_from_holder(stored_socket (&out)[stored_max])
{
    ULONGLONG deadline = GetTickCount64() + take_wait_ms;
    HANDLE pipe = open_holder_pipe(deadline);
    if (pipe == INVALID_HANDLE_VALUE)
        return 0;
    ULONG server = 0;
    unsigned char header[hand_over_header_size];
    int count = -1;
    if (GetNamedPipeServerProcessId(pipe, &server) && is_holder_process(server) &&
        pipe_transfer(pipe, header, sizeof header, false, deadline))
        count = read_hand_over_header(header, hand_over_kind::sockets);
    int n = 0;
    for (int k = 0; k < count; k++) {
        unsigned char record[hand_over_record_size];
        socket_info info;
        if (!pipe_transfer(pipe, record, sizeof record, false, deadline))
            break;
        if (!read_hand_over_record(record, &info, out[n].name))
            continue;
        out[n].sock = ws2_socket_from(&info);
        if (out[n].sock != no_socket)
            n++;
    }
    if (count >= 0) {
        form_hand_over_header(hand_over_kind::taken, 0, header);
        (void)pipe_transfer(pipe, header, sizeof header, true, GetTickCount64() + hand_over_word_ms);
    }
    CloseHandle(pipe);
    return n;
}

}  // namespace

void service_alive() {}

bool standard_output_is_journal() { return false; }

// Only a service has a successor to keep sockets for.
void service_store_socket(net_socket s, const char* name)
{
    if (holder_service[0] == '\0' || service_store_count >= stored_max)
        return;
    service_store[service_store_count].sock = s;
    std::snprintf(service_store[service_store_count].name, stored_name_size, "%s", name);
    service_store_count++;
}

void service_remove_socket(const char* name)
{
    int kept = 0;
    for (int i = 0; i < service_store_count; i++)
        if (std::strcmp(service_store[i].name, name) != 0)
            service_store[kept++] = service_store[i];
    service_store_count = kept;
}

// The holder ends once it has handed over; one that still lives (frozen, or
// it never served) is ended here and waited for, so that its ports are free
// before anything is bound, and its copy goes with it.
int service_take_stored_sockets(stored_socket (&out)[stored_max])
{
    if (taken || holder_service[0] == '\0')
        return 0;
    taken = true;
    int n = take_from_holder(out);
    end_holders();
    return n;
}

void service_mark_parking_stop() { parking_stop.store(true); }

bool service_stop_parks() { return parking_stop.load(); }

void service_park_store() { park_store(service_store, service_store_count); }
