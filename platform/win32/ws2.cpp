// WSADuplicateSocketW and WSASocketW from ws2_32, looked up by name: see ws2.h.
#include "platform/win32/ws2.h"

#include <winsock2.h>
#include <windows.h>

#include <cstring>

static_assert(sizeof(WSAPROTOCOL_INFOW) == socket_info_size);

namespace {

using duplicate_call = int(WSAAPI*)(SOCKET, DWORD, LPWSAPROTOCOL_INFOW);
using socket_call = SOCKET(WSAAPI*)(int, int, int, LPWSAPROTOCOL_INFOW, GROUP, DWORD);

// Looked up at the first use; the library stays loaded for the process.
FARPROC ws2_call(const char* name)
{
    HMODULE ws2 = LoadLibraryA("ws2_32.dll");
    return ws2 == nullptr ? nullptr : GetProcAddress(ws2, name);
}

}  // namespace

int ws2_duplicate_socket(net_socket s, unsigned long pid, socket_info* info)
{
    auto call = reinterpret_cast<duplicate_call>(reinterpret_cast<void*>(ws2_call("WSADuplicateSocketW")));
    WSAPROTOCOL_INFOW w{};
    if (call == nullptr || call(static_cast<SOCKET>(s), pid, &w) != 0)
        return -1;
    std::memcpy(info->bytes, &w, sizeof w);
    return 0;
}

net_socket ws2_socket_from(const socket_info* info)
{
    auto call = reinterpret_cast<socket_call>(reinterpret_cast<void*>(ws2_call("WSASocketW")));
    if (call == nullptr)
        return no_socket;
    WSAPROTOCOL_INFOW w;
    std::memcpy(&w, info->bytes, sizeof w);
    // As socket() makes them: overlapped, which select and recvfrom take as any other.
    SOCKET s = call(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &w, 0, WSA_FLAG_OVERLAPPED);
    return s == INVALID_SOCKET ? no_socket : static_cast<net_socket>(s);
}
