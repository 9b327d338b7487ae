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
// I read the header and the body in one receive each (smaller pieces fail) and give the
// exchange 5 s in all, so a master server that goes quiet holds nothing longer.
#include "master/announce.h"

#include "common/failed_call.h"
#include "master/info_page.h"
#include "master/master_file.h"
#include "platform/clock.h"
#include "platform/diag.h"
#include "platform/net.h"

#include <array>
#include <cstdint>
#include <cstdio>

bool first_submit = true;

namespace {

constexpr int message_size = 7;
constexpr int header_size = 2;
constexpr int body_max = 255;

// How an exchange ended: why it failed (null when it completed), and the
// host's error number where that says more than why (else 0).
struct outcome {
    const char* why;
    int error;
};

// Receives len bytes in one receive, after waiting for data within the
// exchange's time.
outcome receive_within(net_socket s, std::uint8_t* buf, int len, std::int64_t deadline)
{
    int wait = time_left(deadline, announce_wait_ms);
    if (wait == 0 || net_wait_readable(s, wait) <= 0)
        return {no_answer_text, 0};
    if (net_recv(s, buf, len) < len)
        return {cut_short_text, 0};
    return {nullptr, 0};
}

outcome connect_failure()
{
    int error = net_last_error();
    if (error == net_refused_error())
        return {refused_text, 0};
    if (error == net_timed_out_error())
        return {no_answer_text, 0};
    return {connect_failed_text, error};
}

// Connect, send and reply share one deadline, so the exchange takes
// announce_wait_ms at most, however the master server spreads its delays.
outcome exchange(net_socket s, const ipv4_address* master, const std::array<std::uint8_t, message_size>& message)
{
    std::int64_t deadline = clock_real_ms() + announce_wait_ms;
    if (net_connect_timed(s, master, announce_wait_ms) < 0)
        return connect_failure();
    int wait = time_left(deadline, announce_wait_ms);
    if (wait == 0 || net_wait_writable(s, wait) <= 0)
        return {no_answer_text, 0};
    if (net_send(s, message.data(), message_size) < 0)
        return {send_failed_text, net_last_error()};
    std::array<std::uint8_t, header_size + body_max + 1> reply{};
    outcome got = receive_within(s, reply.data(), header_size, deadline);
    int body = reply[1];
    if (got.why == nullptr && body != 0)
        got = receive_within(s, reply.data() + header_size, body, deadline);
    if (got.why == nullptr)
        reply[header_size + body] = 0;
    return got;
}

// Why master.ini was not used, and the address used instead: the page's when
// one with a newer serial was taken, else the built-in one.
void fill_master_file_cause(announce_report* report, const ipv4_address& master)
{
    report->master_file[0] = '\0';
    if (master_file_error == 0 && master_file_refused == nullptr)
        return;
    char used[48];
    char at[address_text_size];
    net_address_text(&master, at);
    if (master_from_page)
        std::snprintf(used, sizeof used, page_used_format, at);
    else
        std::snprintf(used, sizeof used, built_in_used_format, default_master_text,
                      static_cast<unsigned>(default_master_port));
    if (master_file_error != 0) {
        char words[128];
        net_error_text(master_file_error, words, sizeof words);
        std::snprintf(report->master_file, sizeof report->master_file, unreadable_cause_format, master_file_error,
                      words, used);
    } else {
        std::snprintf(report->master_file, sizeof report->master_file, master_file_cause_format, master_file_refused,
                      used);
    }
}

void fill_report(announce_report* report, const ipv4_address& master, const outcome& result)
{
    fill_master_file_cause(report, master);
    report->failure[0] = '\0';
    report->why = result.why;
    if (result.why == nullptr)
        return;
    char why[cause_size - 48];  // room for the master server's address before it
    std::snprintf(why, sizeof why, "%s", result.why);
    if (result.error != 0) {
        char words[64];
        net_error_text(result.error, words, sizeof words);
        std::snprintf(why, sizeof why, "%s (error %d: %s)", result.why, result.error, words);
    }
    char at[address_text_size];
    net_address_text(&master, at);
    std::snprintf(report->failure, sizeof report->failure, failure_cause_format, at, why);
}

}  // namespace

int submit_server(unsigned port, announce_report* report)
{
    diag_write(submitting_text);
    net_socket s = net_tcp_socket();
    int socket_error = net_last_error();  // read at once: the lookup below makes calls of its own
    // The address is always filled in; whether the info page could be had does
    // not matter here. The page is fetched once per process, even when that fails.
    ipv4_address master{};
    (void)get_master_address(&master, first_submit);
    first_submit = false;
    auto low = static_cast<std::uint16_t>(port);
    const std::array<std::uint8_t, message_size> message = {
        'v', 'e', 'x', 'r', 'a', static_cast<std::uint8_t>(low >> 8), static_cast<std::uint8_t>(low & 0xFF)};
    outcome result{no_socket_text, socket_error};
    if (s != no_socket) {
        result = exchange(s, &master, message);
        (void)net_close_stream(s);
    }
    if (report != nullptr)
        fill_report(report, master, result);
    return result.why == nullptr ? 0 : -1;
}
