// Sockets: the calls the engine makes on the host's socket layer. Each host
// backend (posix/net.cpp, win32/net.cpp) defines the same set.
//
// The calls have C linkage: their names are the same whatever their
// parameters, so a test's stand-in for one (linked in with -Wl,--wrap=net_bind)
// either still matches the call or fails to compile, and never misses the wrap.
#pragma once

#include <bit>
#include <cstdint>

// A socket handle: a file descriptor on POSIX, a SOCKET on Winsock. -1 is none.
using net_socket = std::intptr_t;
constexpr net_socket no_socket = -1;

// An IPv4 socket address in the host's own 16-byte form.
//
//   offset 0  2 bytes  family, AF_INET (2) on both hosts
//   offset 2  2 bytes  port, network order
//   offset 4  4 bytes  IPv4 address, network order
//   offset 8  8 bytes  zero
struct ipv4_address {
    std::uint16_t family;
    std::uint16_t port;
    std::uint32_t addr;
    std::uint8_t zero[8];
};
static_assert(sizeof(ipv4_address) == 16);

// The same host and port: an address is told apart by these two alone.
constexpr bool same_address(const ipv4_address* a, const ipv4_address* b)
{
    return a->addr == b->addr && a->port == b->port;
}

constexpr std::uint16_t net_af_inet = 2;
constexpr std::uint32_t net_addr_none = 0xFFFFFFFFu;  // what inet_addr gives for a bad text

constexpr std::uint16_t net_htons(std::uint16_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::uint16_t>((v << 8) | (v >> 8));
    else
        return v;
}
constexpr std::uint16_t net_ntohs(std::uint16_t v) { return net_htons(v); }

// "255.255.255.255:65535" and its NUL.
constexpr int address_text_size = 22;

// Batches of datagrams for the relay's forwarding. Each datagram of a batch
// names storage of the caller's own; nothing is copied or allocated here.
constexpr int net_batch_max = 64;  // the most a batch call takes; Windows takes one
struct net_datagram {
    char* data;         // a receive's room, or the bytes to send
    int len;            // the length received (at most the room), or to send
    bool too_long;      // received: longer than the room; its bytes are not all there
    ipv4_address peer;  // received: the sender; to send: the destination
};

// The most sockets a wait reports at once, and the most that Windows watches.
constexpr int net_watch_max = 65;

extern "C" {

// Start and release of the socket layer (WSAStartup / WSACleanup; no-ops on POSIX).
void net_startup();
void net_cleanup();
// Aborts a blocking call of the socket layer (WSACancelBlockingCall; no-op on POSIX).
void net_cancel_blocking_call();

// The host's last socket error number (errno, or WSAGetLastError) and the host's
// own number for "address in use" (EADDRINUSE, or WSAEADDRINUSE 10048).
int net_last_error();
int net_addr_in_use_error();
// The host's numbers for a refused connect and a connect that timed out
// (ECONNREFUSED, ETIMEDOUT; WSAECONNREFUSED 10061, WSAETIMEDOUT 10060).
int net_refused_error();
int net_timed_out_error();
// The host's own words for a socket error number, into buf of len bytes.
void net_error_text(int error, char* buf, int len);
// The host's number for a receive on a datagram socket that fails because an
// earlier datagram sent from it was refused ("port unreachable"): Winsock's
// WSAECONNRESET (10054), which it gives on the socket's next receive; POSIX's
// ECONNREFUSED, which Linux gives an unconnected socket only with IP_RECVERR
// (never set here). Such a receive took no datagram and the socket is sound.
int net_send_refused_error();

// Blocking IPv4 sockets. Results as the BSD calls: -1 on failure.
net_socket net_udp_socket();
net_socket net_tcp_socket();
// Every socket the engine closes goes through here; a watched socket is
// unwatched first, so its number can come back as a new socket's. Only the
// relay thread, which watches, calls it.
int net_close(net_socket s);
// Closes a TCP socket. Only datagram sockets are ever watched, so this leaves
// the relay loop's watch alone, and any thread may call it.
int net_close_stream(net_socket s);
int net_bind(net_socket s, const ipv4_address* addr);
int net_sendto(net_socket s, const void* buf, int len, const ipv4_address* to);

// Takes what waits on s, up to max datagrams (at most net_batch_max), each into
// room bytes at its data, without waiting for more: the count, 0 when nothing
// waits, or -1 when the receive failed. A datagram longer than room is received
// with too_long set, never as a failed receive.
int net_recv_batch(net_socket s, net_datagram* batch, int max, int room);
// Whether net_recv_batch may give more than one datagram, and so may be called
// again on a socket in the same pass: true where a receive that finds nothing
// returns at once (POSIX, MSG_DONTWAIT); false where a batch is one datagram
// and a receive from an empty socket waits for the next datagram (Winsock,
// whose sockets stay blocking). There a socket is received from once a pass,
// and only when the pass's wait found it readable.
bool net_recv_gives_many();
// Sends batch[0..count) from s, in order, each to its peer: how many were sent
// before the first that failed, count when all went.
int net_send_batch(net_socket s, const net_datagram* batch, int count);
// Asks for a receive buffer of about bytes for a datagram socket; the host may
// grant less (Linux caps it at net.core.rmem_max). A refusal is ignored.
void net_set_receive_buffer(net_socket s, int bytes);
// Where s is bound, when it is an IPv4 datagram socket: 0 with *addr, or -1
// for any other socket or none. A socket not bound gives address 0 and port 0
// (POSIX) or -1 (Winsock).
int net_udp_bound_address(net_socket s, ipv4_address* addr);
int net_send(net_socket s, const void* buf, int len);
int net_recv(net_socket s, void* buf, int len);

// Connects with a bound on the wait: 0 when connected, -1 on refusal, error or
// time-out. The socket stays blocking.
int net_connect_timed(net_socket s, const ipv4_address* to, int timeout_ms);
// Waits until s is readable (or writable): 1 ready, 0 time-out, -1 failure.
int net_wait_readable(net_socket s, int timeout_ms);
int net_wait_writable(net_socket s, int timeout_ms);

// The relay loop's wait. A socket is watched from when it is made until it is
// closed, under a tag of the caller's; a wait gives the tags of the sockets
// ready to be read.
//
// Watches s under tag, or gives a watched s the new tag: 0, or -1.
int net_watch(net_socket s, int tag);
// Stops watching s; nothing when it is not watched. net_close calls it.
void net_unwatch(net_socket s);
// Waits at most timeout_seconds until a watched socket is readable (or has an
// error for the next call on it to report), and writes the tags of the ready
// ones to tags, at most max of them: their count, 0 on time-out, -1 on failure.
// A socket left out for want of room is ready again at the next wait.
int net_wait(int* tags, int max, int timeout_seconds);

// Host name of this machine into buf (NUL-terminated): 0, or -1 on failure.
int net_gethostname(char* buf, int len);
// First IPv4 address of a host name, network order: 0, or -1 when it has none.
// The lookup is bounded by timeout_ms where the host allows it.
int net_lookup_host(const char* name, std::uint32_t* addr, int timeout_ms);
// Dotted text to address as the host's inet_addr does (net_addr_none for bad text).
std::uint32_t net_inet_addr(const char* text);
// Address to dotted text ("a.b.c.d") into buf of len bytes.
void net_inet_ntoa(std::uint32_t addr, char* buf, int len);
// An address as every text of the program shows it, "a.b.c.d:port" (net.cpp).
void net_address_text(const ipv4_address* a, char (&text)[address_text_size]);

}  // extern "C"
