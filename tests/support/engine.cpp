#include "tests/support/engine.h"

#include "common/entry_count.h"
#include "master/announce.h"
#include "master/master_file.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "relay/addresses.h"
#include "relay/announcement.h"
#include "relay/entries.h"
#include "relay/external_socket.h"
#include "relay/limited_lines.h"
#include "relay/loop.h"
#include "relay/rests.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/udp.h"

#include <arpa/inet.h>

#include <chrono>
#include <thread>
#include <utility>

ipv4_address test_address(const std::string& ip, std::uint16_t port)
{
    ipv4_address a{};
    a.family = net_af_inet;
    a.addr = inet_addr(ip.c_str());
    a.port = net_htons(port);
    return a;
}

void place_relay(const std::string& ip)
{
    server_addr = test_address(ip, 27016);
    external_addr = test_address(ip, 27015);
    active_clients = 0;
    for (internal_entry& e : entries)
        e.sock = no_socket;
    free_all_entries();
    clear_rests();
    clear_line_seconds();
}

void free_all_entries()
{
    for (int i = 0; i < entry_count; i++)
        free_entry(i);
}

bool wait_for_announcements(int ms)
{
    // Counts sleeps of at least 1 ms rather than clock time, so the wait can last longer than ms;
    // with ms 0 it checks once.
    for (int waited = 0; !announcement_idle(); waited++) {
        if (waited >= ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

announce_isolation::announce_isolation(const std::string& ip) : ip_(ip) { serve_master({}); }

void announce_isolation::serve_master(std::vector<peer_reply> replies)
{
    master_.reset();  // the old stand-in stops taking connections first
    master_ = std::make_unique<tcp_peer>(ip_.c_str(), 0, std::move(replies), 7);
    write_whole_file(master_file_name, "serial=7\r\nmaster=" + ip_ +
                                           "\r\nmasterport=" + std::to_string(master_->port()) + "\r\nweb1=" + ip_ +
                                           "\r\nweb2=" + ip_ + "\r\n");
}

engine_test::engine_test(std::string ip, std::int32_t start_seconds)
    : here(std::move(ip)), start_seconds_(start_seconds)
{}

void engine_test::SetUp()
{
    use_recording_front_end();
    clock_hold(start_seconds_);
    place_relay(here);
    first_submit = true;
    isolation = std::make_unique<announce_isolation>(here);
    announcement_run_begins();
}

void engine_test::TearDown()
{
    fd_close(server);
    server = -1;
    // EXPECT, not ASSERT: after a timeout the rest of the clean-up must still run.
    EXPECT_TRUE(wait_for_announcements()) << "an announcement did not end";
    announcement_run_ends();
    free_all_entries();
    if (external_socket != no_socket)
        net_close(external_socket);
    external_socket = no_socket;
    clock_release();
    isolation.reset();
}

void engine_test::open_external_socket()
{
    external_socket = init_external_socket();
    ASSERT_NE(external_socket, no_socket);
}

void engine_test::open_external_and_server()
{
    // A failed ASSERT leaves only the helper it stands in, so the check is repeated here to stop
    // this one too.
    ASSERT_NO_FATAL_FAILURE(open_external_socket());
    server = udp_open(here, 27016);
    ASSERT_GE(server, 0);
}
