// Sockets on Windows: Winsock 1.1 (wsock32), with select behind the relay loop's wait.
//
// FD_SETSIZE is raised before winsock.h is read, so the external socket and
// every one of the 64 entries fit one set for select.
#define FD_SETSIZE 80
#include "platform/net.h"

#include <cstring>
#include <winsock.h>

static_assert(FD_SETSIZE >= net_watch_max);
static_assert(sizeof(sockaddr_in) == sizeof(ipv4_address));
static_assert(INVALID_SOCKET == static_cast<SOCKET>(no_socket));

namespace {

sockaddr_in to_host(const ipv4_address* a)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = a->port;
    sa.sin_addr.s_addr = a->addr;
    return sa;
}

SOCKET sock_of(net_socket s) { return static_cast<SOCKET>(s); }

timeval timeval_of_ms(int timeout_ms)
{
    if (timeout_ms < 0)
        timeout_ms = 0;
    return timeval{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
}

// One socket in a set for a bounded select: 1 ready, 0 time-out, -1 failure.
int wait_one(net_socket s, bool for_write, int timeout_ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock_of(s), &set);
    timeval tv = timeval_of_ms(timeout_ms);
    int n = for_write ? select(0, nullptr, &set, nullptr, &tv) : select(0, &set, nullptr, nullptr, &tv);
    return n == SOCKET_ERROR ? -1 : n;
}

int set_blocking(net_socket s, bool blocking)
{
    u_long non_blocking = blocking ? 0 : 1;
    return ioctlsocket(sock_of(s), FIONBIO, &non_blocking) == SOCKET_ERROR ? -1 : 0;
}

}  // namespace

void net_startup()
{
    WSADATA data;
    (void)WSAStartup(0x0101, &data);
}

void net_cleanup() { (void)WSACleanup(); }

// On Winsock 2 hosts the call is a stub that fails; the stop does not rely on it.
void net_cancel_blocking_call() { (void)WSACancelBlockingCall(); }

int net_last_error() { return WSAGetLastError(); }
int net_addr_in_use_error() { return WSAEADDRINUSE; }
int net_refused_error() { return WSAECONNREFUSED; }
int net_timed_out_error() { return WSAETIMEDOUT; }
// A datagram sent from a socket met "port unreachable": Winsock fails that
// socket's next receive with this, though nothing was lost from it.
int net_send_refused_error() { return WSAECONNRESET; }

// The system's message for the number, without the full stop and line end it
// ends with; nothing when it has none.
void net_error_text(int error, char* buf, int len)
{
    if (len <= 0)
        return;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), 0, buf, static_cast<DWORD>(len), nullptr);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == '.' || buf[n - 1] == ' '))
        n--;
    buf[n < static_cast<DWORD>(len) ? n : static_cast<DWORD>(len) - 1] = '\0';
}

net_socket net_udp_socket() { return static_cast<net_socket>(socket(AF_INET, SOCK_DGRAM, 0)); }
net_socket net_tcp_socket() { return static_cast<net_socket>(socket(AF_INET, SOCK_STREAM, 0)); }
int net_close(net_socket s)
{
    net_unwatch(s);
    return closesocket(sock_of(s)) == SOCKET_ERROR ? -1 : 0;
}
int net_close_stream(net_socket s) { return closesocket(sock_of(s)) == SOCKET_ERROR ? -1 : 0; }

int net_bind(net_socket s, const ipv4_address* addr)
{
    sockaddr_in sa = to_host(addr);
    return bind(sock_of(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR ? -1 : 0;
}

int net_sendto(net_socket s, const void* buf, int len, const ipv4_address* to)
{
    sockaddr_in sa = to_host(to);
    return sendto(sock_of(s), static_cast<const char*>(buf), len, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

// Windows Sockets 1.1 has no batch calls: a batch is one datagram. A datagram
// too long for the room fails with WSAEMSGSIZE and is gone from the socket.
int net_recv_batch(net_socket s, net_datagram* batch, int max, int room)
{
    if (max < 1)
        return 0;
    sockaddr_in sa{};
    int sl = sizeof sa;
    int n = recvfrom(sock_of(s), batch[0].data, room, 0, reinterpret_cast<sockaddr*>(&sa), &sl);
    batch[0].too_long = false;
    if (n == SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEMSGSIZE)
            return -1;
        batch[0].too_long = true;
        n = room;
    }
    std::memcpy(&batch[0].peer, &sa, sizeof batch[0].peer);
    batch[0].len = n;
    return 1;
}

// A second receive in a pass could find the socket empty and block the relay
// thread until that one player got another datagram.
bool net_recv_gives_many() { return false; }

int net_send_batch(net_socket s, const net_datagram* batch, int count)
{
    for (int i = 0; i < count; i++)
        if (net_sendto(s, batch[i].data, batch[i].len, &batch[i].peer) == SOCKET_ERROR)
            return i;
    return count;
}

int net_udp_bound_address(net_socket s, ipv4_address* addr)
{
    int type = 0;
    int tl = sizeof type;
    sockaddr_in sa{};
    int sl = sizeof sa;
    if (getsockopt(sock_of(s), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &tl) == SOCKET_ERROR ||
        type != SOCK_DGRAM)
        return -1;
    if (getsockname(sock_of(s), reinterpret_cast<sockaddr*>(&sa), &sl) == SOCKET_ERROR || sl != sizeof sa ||
        sa.sin_family != AF_INET)
        return -1;
    std::memcpy(addr, &sa, sizeof sa);
    return 0;
}

int net_send(net_socket s, const void* buf, int len) { return send(sock_of(s), static_cast<const char*>(buf), len, 0); }

void net_set_receive_buffer(net_socket s, int bytes)
{
    (void)setsockopt(sock_of(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

int net_recv(net_socket s, void* buf, int len) { return recv(sock_of(s), static_cast<char*>(buf), len, 0); }

// A non-blocking connect, then select for the bound: Winsock reports a refused
// connect in the exception set, with the reason in SO_ERROR.
int net_connect_timed(net_socket s, const ipv4_address* to, int timeout_ms)
{
    if (set_blocking(s, false) < 0)
        return -1;
    sockaddr_in sa = to_host(to);
    int rc = connect(sock_of(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR ? -1 : 0;
    if (rc < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(sock_of(s), &writable);
        FD_SET(sock_of(s), &failed);
        timeval tv = timeval_of_ms(timeout_ms);
        int n = select(0, nullptr, &writable, &failed, &tv);
        int err = 0;
        if (n == SOCKET_ERROR) {
            err = WSAGetLastError();
        } else if (n == 0) {
            err = WSAETIMEDOUT;
        } else if (FD_ISSET(sock_of(s), &failed)) {
            int el = sizeof err;
            if (getsockopt(sock_of(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &el) == SOCKET_ERROR)
                err = WSAGetLastError();
            if (err == 0)
                err = WSAECONNREFUSED;
        }
        rc = err == 0 ? 0 : -1;
        if (err)
            WSASetLastError(err);
    }
    int saved = WSAGetLastError();
    (void)set_blocking(s, true);
    WSASetLastError(saved);
    return rc;
}

int net_wait_readable(net_socket s, int timeout_ms) { return wait_one(s, false, timeout_ms); }
int net_wait_writable(net_socket s, int timeout_ms) { return wait_one(s, true, timeout_ms); }

// ---------------------------------------------------------------------------
// The relay loop's wait: the watched sockets in a plain array for select. I scan 65 rows
// at most per ready socket, far below the select's own cost. The relay thread alone calls
// these: nothing is locked.

namespace {

struct watched {
    SOCKET sock;
    int tag;
};

watched watch_list[net_watch_max];  // the watched sockets, in no particular order
int watch_count;

int watch_row(SOCKET sock)
{
    for (int i = 0; i < watch_count; i++)
        if (watch_list[i].sock == sock)
            return i;
    return -1;
}

}  // namespace

int net_watch(net_socket s, int tag)
{
    int row = watch_row(sock_of(s));
    if (row >= 0) {
        watch_list[row].tag = tag;
        return 0;
    }
    if (watch_count == net_watch_max) {
        WSASetLastError(WSAENOBUFS);
        return -1;
    }
    watch_list[watch_count++] = watched{sock_of(s), tag};
    return 0;
}

void net_unwatch(net_socket s)
{
    int row = watch_row(sock_of(s));
    if (row >= 0)
        watch_list[row] = watch_list[--watch_count];
}

// Winsock ignores select's first argument: a set is a list of sockets, and
// after the call it lists the ready ones.
int net_wait(int* tags, int max, int timeout_seconds)
{
    if (watch_count == 0) {
        Sleep(static_cast<DWORD>(timeout_seconds) * 1000);  // select refuses three empty sets
        return 0;
    }
    fd_set readable;
    FD_ZERO(&readable);
    for (int i = 0; i < watch_count; i++)
        FD_SET(watch_list[i].sock, &readable);
    timeval tv{timeout_seconds, 0};
    if (select(0, &readable, nullptr, nullptr, &tv) == SOCKET_ERROR)
        return -1;
    int count = 0;
    for (u_int k = 0; k < readable.fd_count && count < max; k++) {
        int row = watch_row(readable.fd_array[k]);
        if (row >= 0)
            tags[count++] = watch_list[row].tag;
    }
    return count;
}

int net_gethostname(char* buf, int len)
{
    if (gethostname(buf, len) == SOCKET_ERROR)
        return -1;
    buf[len - 1] = '\0';
    return 0;
}

// gethostbyname has no bound of its own: the host's resolver decides how long
// it takes, so timeout_ms goes unused here.
int net_lookup_host(const char* name, std::uint32_t* addr, int)
{
    const hostent* host = gethostbyname(name);
    if (!host || host->h_addrtype != AF_INET || host->h_length != 4 || !host->h_addr_list[0])
        return -1;
    std::memcpy(addr, host->h_addr_list[0], 4);
    return 0;
}

std::uint32_t net_inet_addr(const char* text) { return inet_addr(text); }

void net_inet_ntoa(std::uint32_t addr, char* buf, int len)
{
    if (len <= 0)
        return;
    in_addr a{};
    a.s_addr = addr;
    const char* text = inet_ntoa(a);
    if (!text)
        text = "";
    size_t n = std::strlen(text);
    if (n >= static_cast<size_t>(len))
        n = static_cast<size_t>(len) - 1;
    std::memcpy(buf, text, n);
    buf[n] = '\0';
}
