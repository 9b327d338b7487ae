// The game-server watch.
//
// The query, one UDP datagram of 12 bytes:
//
//   offset 0   4 bytes  FF FF FF FF   connectionless query prefix
//   offset 4   7 bytes  "details"
//   offset 11  1 byte   00
//
// Any datagram of one byte or more from server_addr to the external socket is
// the answer; its content is never read.
#include "relay/watch.h"

#include "common/resource.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/window.h"
#include "relay/addresses.h"
#include "relay/announcement.h"
#include "relay/external_socket.h"
#include "relay/figures.h"
#include "relay/main_window.h"

#include <cstring>

std::int32_t next_query_time;

void query_server()
{
    (void)net_sendto(external_socket, server_query.data(), static_cast<int>(server_query.size()), &server_addr);
    next_query_time = seconds_after(clock_seconds(), query_interval);
    show_server_running("No");
}

bool query_due() { return seconds_between(clock_seconds(), next_query_time) > 0; }

void handle_server_answer()
{
    // The 600 s count from the answer's arrival, not from the end of the
    // announcement, which may take seconds against a slow master server.
    std::int32_t now = clock_seconds();
    next_query_time = seconds_after(now, answer_interval);
    note_server_heard(now);
    show_server_running("Yes");
    // The announcement shows its own outcome when it is over; the pass goes on.
    if (hand_over_announcement() < 0) {
        count_announcement(announced_failed);
        window_set_text(main_window, IDC_SERVER_PUBLIC, "No");
    }
}

namespace {
bool heard_told;  // what tell_server_heard told last; the relay thread's
std::int32_t when_told;
std::int32_t age_told = -1;
}  // namespace

void tell_server_heard()
{
    std::int32_t when;
    bool heard = server_heard_at(&when);
    std::int32_t age = heard ? seconds_between(clock_seconds(), when) : -1;
    if (heard == heard_told && when == when_told && age == age_told)
        return;
    heard_told = heard;
    when_told = when;
    age_told = age;
    window_server_heard(main_window, heard, when);
}

void show_server_running(const char* text)
{
    figures.server_answering.store(std::strcmp(text, "Yes") == 0 ? 1 : 0, std::memory_order_relaxed);
    window_set_text(main_window, IDC_HLDS_RUNNING, text);
}
