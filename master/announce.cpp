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
// body; a reply that comes in smaller pieces than that fails. The whole
// exchange, connect to reply, has 5 seconds, so a master server that accepts
// and goes quiet, or answers slowly, holds the relay thread no longer.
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

// Receives once, after waiting for data: the receive's result, or -1 when the
// exchange's time runs out first.
int receive_within(net_socket s, std::uint8_t* buf, int len, std::int64_t deadline)
{
    int wait = time_left(deadline, announce_wait_ms);
    if (wait == 0 || net_wait_readable(s, wait) <= 0)
        return -1;
    return net_recv(s, buf, len);
}

// Connect, send and reply share one deadline, so the relay thread is held for
// announce_wait_ms at most, however the master server spreads its delays.
int exchange(net_socket s, const ipv4_address* master, const std::array<std::uint8_t, message_size>& message)
{
    std::int64_t deadline = clock_real_ms() + announce_wait_ms;
    if (net_connect_timed(s, master, announce_wait_ms) < 0)
        return -1;
    int wait = time_left(deadline, announce_wait_ms);
    if (wait == 0 || net_wait_writable(s, wait) <= 0 || net_send(s, message.data(), message_size) < 0)
        return -1;
    std::array<std::uint8_t, header_size + body_max + 1> reply{};
    if (receive_within(s, reply.data(), header_size, deadline) < header_size)
        return -1;
    int body = reply[1];
    if (body != 0 && receive_within(s, reply.data() + header_size, body, deadline) < body)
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
