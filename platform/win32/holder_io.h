// What the service, its holder and its successor share: the holder's names,
// the bounded pipe transfers and the checks of a process.
#pragma once

#include "platform/hand_over.h"

#include <windows.h>

constexpr const char holder_word[] = "--holder-internal";
constexpr const char holder_copy_prefix[] = "mervyx-holder-";
constexpr DWORD holder_life_ms = 60000;    // a holder that nobody takes from ends then
constexpr DWORD hand_over_word_ms = 5000;  // the wait for the other side's word
constexpr int service_name_max = 256;

// The service this process is ("" when none) and its holder folder.
extern char holder_service[service_name_max];
extern char holder_folder[MAX_PATH + 320];

// The sockets message of count stored sockets for process pid, into out
// (hand_over_max_size bytes): its length. A socket that cannot be duplicated
// is left out.
DWORD form_sockets_message(const stored_socket* store, int count, DWORD pid, unsigned char* out);
// \\.\pipe\mervyx-<service name>.
void form_pipe_name(const char* service, char (&name)[service_name_max + 32]);
// Moves n bytes through an overlapped pipe handle by the deadline
// (GetTickCount64): true when all went; a transfer still waiting is cancelled.
bool pipe_transfer(HANDLE pipe, void* data, DWORD n, bool write, ULONGLONG deadline);
// Reads n bytes from a blocking handle (an anonymous pipe): true when all came.
bool read_whole(HANDLE h, void* data, DWORD n);
// Whether process pid runs a copy in holder_folder as this process's account.
bool is_holder_process(DWORD pid);
// Ends every process that runs a copy in holder_folder, each waited for so its
// ports are free, then deletes the copies.
void end_holders();
