// Sockets: the engine's calls on the host's socket layer, one set per backend. I give
// them C linkage so that a test's --wrap either matches a call or fails to compile.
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

// Batches of datagrams, each naming the caller's own storage: nothing is allocated here.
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

// The host's last socket error number, and its number for "address in use".
int net_last_error();
int net_addr_in_use_error();
// The host's numbers for a refused connect and a connect that timed out.
int net_refused_error();
int net_timed_out_error();
// The host's own words for a socket error number, into buf of len bytes.
void net_error_text(int error, char* buf, int len);
// A receive that failed only because an earlier send was refused (Winsock's
// WSAECONNRESET): it took no datagram and the socket is sound.
int net_send_refused_error();

// Blocking IPv4 sockets. Results as the BSD calls: -1 on failure.
net_socket net_udp_socket();
net_socket net_tcp_socket();
// Unwatches s before closing it, so its number can come back; the relay thread only.
int net_close(net_socket s);
// Closes a TCP socket, which is never watched: any thread.
int net_close_stream(net_socket s);
int net_bind(net_socket s, const ipv4_address* addr);
int net_sendto(net_socket s, const void* buf, int len, const ipv4_address* to);

// Takes up to max datagrams waiting on s without waiting for more: their count, 0 or -1.
// One longer than room comes with too_long set.
int net_recv_batch(net_socket s, net_datagram* batch, int max, int room);
// False on Winsock, whose receive blocks: there a socket is read once a pass, when ready.
bool net_recv_gives_many();
// Sends batch[0..count) in order: how many went before the first that failed.
int net_send_batch(net_socket s, const net_datagram* batch, int count);
// Asks for a receive buffer of about bytes; the host may grant less.
void net_set_receive_buffer(net_socket s, int bytes);
// Where IPv4 datagram socket s is bound: 0 with *addr, or -1 for any other socket.
int net_udp_bound_address(net_socket s, ipv4_address* addr);
int net_send(net_socket s, const void* buf, int len);
int net_recv(net_socket s, void* buf, int len);

// Connects within timeout_ms: 0, or -1. The socket stays blocking.
int net_connect_timed(net_socket s, const ipv4_address* to, int timeout_ms);
// Waits until s is readable (or writable): 1 ready, 0 time-out, -1 failure.
int net_wait_readable(net_socket s, int timeout_ms);
int net_wait_writable(net_socket s, int timeout_ms);

// The relay loop's wait: a socket is watched under the caller's tag until it is closed.
// Watches s under tag, or gives a watched s the new tag: 0, or -1.
int net_watch(net_socket s, int tag);
// Stops watching s; nothing when it is not watched. net_close calls it.
void net_unwatch(net_socket s);
// Waits up to timeout_seconds for readable sockets: up to max tags (the rest come at the
// next wait), 0 on time-out, or -1.
int net_wait(int* tags, int max, int timeout_seconds);

// Host name of this machine into buf (NUL-terminated): 0, or -1 on failure.
int net_gethostname(char* buf, int len);
// First IPv4 address of a host name, within timeout_ms where the host allows: 0, or -1.
int net_lookup_host(const char* name, std::uint32_t* addr, int timeout_ms);
// Dotted text to address as the host's inet_addr does (net_addr_none for bad text).
std::uint32_t net_inet_addr(const char* text);
// Address to dotted text ("a.b.c.d") into buf of len bytes.
void net_inet_ntoa(std::uint32_t addr, char* buf, int len);
// An address as every text of the program shows it, "a.b.c.d:port" (net.cpp).
void net_address_text(const ipv4_address* a, char (&text)[address_text_size]);

}  // extern "C"
