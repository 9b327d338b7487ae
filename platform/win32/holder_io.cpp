// The holder's names, bounded pipe transfers and process checks: see holder_io.h.
#include "platform/win32/holder_io.h"

#include "platform/win32/ws2.h"

#include <cstdio>
#include <cstring>
#include <tlhelp32.h>

char holder_service[service_name_max];
char holder_folder[MAX_PATH + 320];

namespace {

constexpr DWORD holder_end_wait_ms = 5000;

// The user of a process's token, into sid of size bytes: true when read.
bool token_user(HANDLE process, unsigned char* sid, DWORD size)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return false;
    DWORD got = 0;
    bool read = GetTokenInformation(token, TokenUser, sid, size, &got) != 0;
    CloseHandle(token);
    return read;
}

// Whether the process's image lies in holder_folder.
bool runs_a_copy(HANDLE process)
{
    char image[MAX_PATH + 400];
    DWORD n = sizeof image;
    std::size_t folder = std::strlen(holder_folder);
    if (folder == 0 || !QueryFullProcessImageNameA(process, 0, image, &n))
        return false;
    return n > folder && image[folder] == '\\' && _strnicmp(image, holder_folder, folder) == 0;
}

void delete_copies()
{
    char pattern[sizeof holder_folder + 32];
    std::snprintf(pattern, sizeof pattern, "%s\\%s*.exe", holder_folder, holder_copy_prefix);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        char path[sizeof holder_folder + MAX_PATH];
        std::snprintf(path, sizeof path, "%s\\%s", holder_folder, found.cFileName);
        (void)DeleteFileA(path);
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

}  // namespace

DWORD form_sockets_message(const stored_socket* store, int count, DWORD pid, unsigned char* out)
{
    int n = 0;
    for (int i = 0; i < count; i++) {
        socket_info info;
        if (ws2_duplicate_socket(store[i].sock, pid, &info) < 0)
            continue;
        form_hand_over_record(&info, store[i].name, out + hand_over_header_size + n * hand_over_record_size);
        n++;
    }
    form_hand_over_header(hand_over_kind::sockets, n, out);
    return static_cast<DWORD>(hand_over_header_size + n * hand_over_record_size);
}

void form_pipe_name(const char* service, char (&name)[service_name_max + 32])
{
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\mervyx-%s", service);
}

bool pipe_transfer(HANDLE pipe, void* data, DWORD n, bool write, ULONGLONG deadline)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        return false;
    DWORD done = 0;
    bool ok = true;
    while (ok && done < n) {
        OVERLAPPED o{};
        o.hEvent = event;
        char* at = static_cast<char*>(data) + done;
        BOOL now = write ? WriteFile(pipe, at, n - done, nullptr, &o) : ReadFile(pipe, at, n - done, nullptr, &o);
        if (!now && GetLastError() != ERROR_IO_PENDING) {
            ok = false;
            break;
        }
        ULONGLONG t = GetTickCount64();
        DWORD left = t < deadline ? static_cast<DWORD>(deadline - t) : 0;
        if (WaitForSingleObject(event, left) != WAIT_OBJECT_0)
            CancelIo(pipe);
        DWORD moved = 0;
        // Waits for the cancelled transfer too, so o is no longer the system's.
        if (!GetOverlappedResult(pipe, &o, &moved, TRUE) || moved == 0)
            ok = false;
        done += moved;
    }
    CloseHandle(event);
    return ok && done == n;
}

bool read_whole(HANDLE h, void* data, DWORD n)
{
    DWORD done = 0;
    while (done < n) {
        DWORD got = 0;
        if (!ReadFile(h, static_cast<char*>(data) + done, n - done, &got, nullptr) || got == 0)
            return false;
        done += got;
    }
    return true;
}

bool is_holder_process(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return false;
    alignas(8) unsigned char theirs[256];
    alignas(8) unsigned char ours[256];
    bool same =
        runs_a_copy(process) && token_user(process, theirs, sizeof theirs) &&
        token_user(GetCurrentProcess(), ours, sizeof ours) &&
        EqualSid(reinterpret_cast<TOKEN_USER*>(theirs)->User.Sid, reinterpret_cast<TOKEN_USER*>(ours)->User.Sid);
    CloseHandle(process);
    return same;
}

void end_holders()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32 p{};
        p.dwSize = sizeof p;
        for (BOOL more = Process32First(snapshot, &p); more; more = Process32Next(snapshot, &p)) {
            if (_strnicmp(p.szExeFile, holder_copy_prefix, sizeof holder_copy_prefix - 1) != 0)
                continue;
            HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                         p.th32ProcessID);
            if (process == nullptr)
                continue;
            if (runs_a_copy(process)) {
                (void)TerminateProcess(process, 1);
                (void)WaitForSingleObject(process, holder_end_wait_ms);
            }
            CloseHandle(process);
        }
        CloseHandle(snapshot);
    }
    delete_copies();
}
