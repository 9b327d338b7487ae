// The announcement to the master server.
//
// The message, 7 bytes:
//
//   offset 0  5 bytes  "vexra", no terminator
//   offset 5  1 byte   external port, high byte
//   offset 6  1 byte   external port, low byte
//
// The reply:
//
//   offset 0  1 byte   not examined
//   offset 1  1 byte   N, the length of the body (0 to 255)
//   offset 2  N bytes  body, not examined
//
// One receive asks for the 2-byte header and one more for the N bytes of the
// body; a reply that comes in smaller pieces than that fails. Every step is
// bounded, so a master server that accepts and goes quiet cannot hold the relay
// thread for more than a few seconds.
#include "master/announce.h"

#include "master/info_page.h"
#include "platform/platform.h"

#include <array>
#include <cstdint>

bool first_submit = true;

namespace {

constexpr int message_size = 7;
constexpr int header_size = 2;
constexpr int body_max = 255;

// Receives once, after waiting for data: the receive's result, or -1 on time-out.
int receive_within(net_socket s, std::uint8_t* buf, int len)
{
    if (net_wait_readable(s, announce_wait_ms) <= 0)
        return -1;
    return net_recv(s, buf, len);
}

int exchange(net_socket s, const ipv4_address* master, const std::array<std::uint8_t, message_size>& message)
{
    if (net_connect_timed(s, master, announce_wait_ms) < 0)
        return -1;
    if (net_wait_writable(s, announce_wait_ms) <= 0 || net_send(s, message.data(), message_size) < 0)
        return -1;
    std::array<std::uint8_t, header_size + body_max + 1> reply{};
    if (receive_within(s, reply.data(), header_size) < header_size)
        return -1;
    int body = reply[1];
    if (body != 0 && receive_within(s, reply.data() + header_size, body) < body)
        return -1;
    reply[header_size + body] = 0;
    return 0;
}

}  // namespace

int submit_server(unsigned port)
{
    diag_write(submitting_text);
    net_socket s = net_tcp_socket();
    // The address is always filled in; whether the info page could be had does
    // not matter here. The page is fetched once per process, even when that fails.
    ipv4_address master{};
    (void)get_master_address(&master, first_submit);
    first_submit = false;
    auto low = static_cast<std::uint16_t>(port);
    const std::array<std::uint8_t, message_size> message = {
        'v', 'e', 'x', 'r', 'a', static_cast<std::uint8_t>(low >> 8), static_cast<std::uint8_t>(low & 0xFF)};
    if (s == no_socket)
        return -1;
    int result = exchange(s, &master, message);
    (void)net_close(s);
    return result;
}
