// The park of a stopping service's store in a holder: see park.h.
#include "platform/win32/park.h"

#include "platform/hand_over.h"
#include "platform/win32/holder_io.h"

#include <cstdio>
#include <cstring>
#include <sddl.h>

namespace {

// SYSTEM, the administrators and the service's own account (the folder's
// owner); users nothing, not even a look.
constexpr const char holder_folder_rules[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)";
constexpr DWORD word_poll_ms = 10;
constexpr DWORD holder_end_wait_ms = 1000;

unsigned char message[hand_over_max_size];  // the relay thread's, at its last pass

// The holder folder afresh, with the copies of earlier stops gone: false when
// it cannot be made so.
bool make_holder_folder()
{
    end_holders();
    (void)RemoveDirectoryA(holder_folder);
    SECURITY_ATTRIBUTES rules = {sizeof rules, nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(holder_folder_rules, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    rules.lpSecurityDescriptor = descriptor;
    bool made = CreateDirectoryA(holder_folder, &rules) != 0;
    LocalFree(descriptor);
    return made;
}

// Copies this process's exe into the holder folder: true with its path.
bool copy_exe(char (&copy)[sizeof holder_folder + 64])
{
    char self[MAX_PATH + 400];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    if (n == 0 || n >= sizeof self)
        return false;
    std::snprintf(copy, sizeof copy, "%s\\%s%lu.exe", holder_folder, holder_copy_prefix, GetCurrentProcessId());
    return CopyFileA(self, copy, FALSE) != 0;
}

// Starts the copy with the two pipe ends as its standard input and output,
// and no other handle of this process: the run's other sockets (callers', the
// query's) must not live on in it.
bool start_holder(const char* copy, HANDLE input, HANDLE output, PROCESS_INFORMATION* pi)
{
    SIZE_T size = 0;
    (void)InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    alignas(8) unsigned char room[256];
    if (size > sizeof room)
        return false;
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(room);
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return false;
    HANDLE inherited[] = {input, output};
    bool started = false;
    if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                  nullptr, nullptr)) {
        STARTUPINFOEXA si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = input;
        si.StartupInfo.hStdOutput = output;
        si.StartupInfo.hStdError = output;
        char line[sizeof holder_folder + service_name_max + 128];
        std::snprintf(line, sizeof line, "\"%s\" %s %s", copy, holder_word, holder_service);
        started = CreateProcessA(copy, line, nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                                 nullptr, nullptr, &si.StartupInfo, pi) != 0;
    }
    DeleteProcThreadAttributeList(attributes);
    return started;
}

// The holder's word that it holds the sockets, by its bound: an anonymous
// pipe has no time-out, so what waits in it is looked at until then.
bool holder_holds(HANDLE output, HANDLE process)
{
    ULONGLONG deadline = GetTickCount64() + hand_over_word_ms;
    unsigned char word[hand_over_header_size];
    for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(output, nullptr, 0, nullptr, &waiting, nullptr))
            return false;
        if (waiting >= sizeof word)
            return read_whole(output, word, sizeof word) && read_hand_over_header(word, hand_over_kind::held) == 0;
        if (GetTickCount64() >= deadline || WaitForSingleObject(process, word_poll_ms) == WAIT_OBJECT_0)
            return false;
    }
}

bool holds_a_player(const stored_socket* store, int count)
{
    for (int i = 0; i < count; i++)
        if (std::strncmp(store[i].name, "entry-", 6) == 0)
            return true;
    return false;
}

}  // namespace

void park_store(const stored_socket* store, int count)
{
    // Without a player nothing is worth its ports' hold: the next start binds afresh.
    char copy[sizeof holder_folder + 64];
    if (holder_service[0] == '\0' || !holds_a_player(store, count) || !make_holder_folder() || !copy_exe(copy))
        return;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    // Room for the whole message, so that its write never waits on the holder.
    if (!CreatePipe(&in_read, &in_write, &inheritable, hand_over_max_size))
        return;
    if (!CreatePipe(&out_read, &out_write, &inheritable, 0)) {
        CloseHandle(in_read);
        CloseHandle(in_write);
        return;
    }
    (void)SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    (void)SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION pi{};
    bool started = start_holder(copy, in_read, out_write, &pi);
    CloseHandle(in_read);
    CloseHandle(out_write);
    if (started) {
        DWORD length = form_sockets_message(store, count, pi.dwProcessId, message);
        DWORD written = 0;
        bool held = WriteFile(in_write, message, length, &written, nullptr) && written == length &&
                    holder_holds(out_read, pi.hProcess);
        if (!held) {
            (void)TerminateProcess(pi.hProcess, 1);
            (void)WaitForSingleObject(pi.hProcess, holder_end_wait_ms);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(in_write);
    CloseHandle(out_read);
}
