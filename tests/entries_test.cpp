// The entries table and the two handlers, in process, with the clock held.
#include "platform/clock.h"
#include "platform/net.h"
#include "relay/entries.h"
#include "relay/forward.h"

#include "common/entry_count.h"
#include "common/resource.h"
#include "relay/addresses.h"
#include "relay/external_socket.h"
#include "relay/loop.h"
#include "tests/support/engine.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Every case of this binary uses 127.0.0.2; ctest runs them one at a time.
class entries_test : public engine_test {
  protected:
    // The clock stands at 1000 until a case moves it with clock_hold: the handler stamps last_time
    // with it, and the sweep cases count back from it.
    entries_test() : engine_test("127.0.0.2", 1000) {}
    // Takes entry i for a made-up player, as the handler does, without a socket.
    void take(int i, std::int32_t when)
    {
        entries[i].state = entry_state::player;
        entries[i].client_addr = test_address("127.0.0.250", static_cast<std::uint16_t>(40000 + i));
        entries[i].last_time = when;
    }
};

TEST(same_address, compares_address_and_port_but_not_family)
{
    ipv4_address a = test_address("127.0.0.2", 5000);
    ipv4_address other_family = a;
    // Address and port still equal those of a, so a comparison of the whole struct would fail the
    // case here.
    other_family.family = 99;
    ipv4_address other_port = test_address("127.0.0.2", 5001);
    ipv4_address other_ip = test_address("127.0.0.3", 5000);
    EXPECT_TRUE(same_address(&a, &a));
    EXPECT_TRUE(same_address(&a, &other_family));
    EXPECT_FALSE(same_address(&a, &other_port));
    EXPECT_FALSE(same_address(&a, &other_ip));
}

TEST_F(entries_test, free_entries_are_found_lowest_first_and_freed_entries_match_nobody)
{
    EXPECT_EQ(find_free_entry(), 0);
    take(0, 1000);
    take(1, 1000);
    EXPECT_EQ(find_free_entry(), 2);
    ipv4_address second = entries[1].client_addr;
    EXPECT_EQ(find_entry(&second), 1);
    // Entry 1 stays taken, so the next search has to come back to the hole at 0 and not go on past
    // the highest taken entry.
    free_entry(0);
    EXPECT_EQ(find_free_entry(), 0);
    EXPECT_EQ(entries[0].sock, no_socket);
    EXPECT_EQ(entries[0].state, entry_state::free);
    EXPECT_EQ(entries[0].client_addr.port, 0);
    // This is the address entry 0 held before it was freed (40000 + 0). If freeing left it in
    // place, a lookup could return an entry that is no longer in use.
    ipv4_address nobody = test_address("127.0.0.250", 40000);
    EXPECT_EQ(find_entry(&nobody), -1);
    // Takes the whole table, entry 1 a second time, so that the search has nothing left to find
    // and gives -1.
    for (int i = 0; i < entry_count; i++)
        take(i, 1000);
    EXPECT_EQ(find_free_entry(), -1);
}

// The limit is strict: with the clock at 1000, a last_time of 940 is 60 seconds old and stays,
// while 939 is 61 seconds old and goes.
TEST_F(entries_test, sweep_keeps_sixty_seconds_and_frees_sixty_one)
{
    take(0, 1000 - 60);
    take(1, 1000 - 61);
    take(2, 1000);
    expire_entries();
    EXPECT_NE(entries[0].state, entry_state::free);
    EXPECT_EQ(entries[1].state, entry_state::free);
    EXPECT_NE(entries[2].state, entry_state::free);
    // The freed entry still counts in the sweep that freed it.
    EXPECT_EQ(active_clients, 3);
    EXPECT_EQ(last_shown(IDC_ACTIVE_CLIENTS), "3");
    // Only the next sweep counts without the freed entry, leaving entries 0 and 2.
    expire_entries();
    EXPECT_EQ(active_clients, 2);
    EXPECT_EQ(last_shown(IDC_ACTIVE_CLIENTS), "2");
}

TEST_F(entries_test, count_is_written_only_when_it_changes)
{
    expire_entries();  // 0 to 0: nothing shown
    EXPECT_EQ(times_shown(IDC_ACTIVE_CLIENTS), 0);
    take(5, 1000);
    // This sweep goes from 0 to 1 and writes; the one after it finds 1 again and writes nothing.
    expire_entries();
    expire_entries();
    EXPECT_EQ(times_shown(IDC_ACTIVE_CLIENTS), 1);
    // Entry 5 was taken at 1000, so it is now 61 seconds idle, just past the limit.
    clock_hold(1061);
    expire_entries();  // freed, still counted: 1
    EXPECT_EQ(times_shown(IDC_ACTIVE_CLIENTS), 1);
    expire_entries();
    EXPECT_EQ(times_shown(IDC_ACTIVE_CLIENTS), 2);
    EXPECT_EQ(last_shown(IDC_ACTIVE_CLIENTS), "0");
}

// From INT_MAX - 10 it is 10 seconds to INT_MAX, one more to INT_MIN and 10 beyond, 21 in all;
// entry 1 gets 50 + 1 + 10 = 61. Compared as plain numbers, now is far below last_time, and a
// signed subtraction would overflow, which C++ leaves undefined.
TEST_F(entries_test, idle_time_is_measured_across_the_clock_wrap)
{
    take(0, INT_MAX - 10);
    take(1, INT_MAX - 50);
    clock_hold(INT_MIN + 10);  // 21 and 61 seconds later
    expire_entries();
    EXPECT_NE(entries[0].state, entry_state::free);
    EXPECT_EQ(entries[1].state, entry_state::free);
}

TEST_F(entries_test, port_search_skips_ports_held_by_other_sockets)
{
    int held0 = udp_open(here, 27100);
    int held1 = udp_open(here, 27101);
    ASSERT_GE(held0, 0);
    ASSERT_GE(held1, 0);
    entries[0].sock = init_internal_socket(0, &entries[0].client_addr);
    // Entry 0's socket is open by now and holds 27102, so this search has to end at 27103.
    entries[1].sock = init_internal_socket(1, &entries[1].client_addr);
    ASSERT_NE(entries[0].sock, no_socket);
    ASSERT_NE(entries[1].sock, no_socket);
    EXPECT_EQ(net_ntohs(entries[0].local_addr.port), 27102);
    EXPECT_EQ(net_ntohs(entries[1].local_addr.port), 27103);
    EXPECT_EQ(entries[0].local_addr.addr, server_addr.addr);
    EXPECT_TRUE(recorded().empty());  // no error box on the way
    fd_close(held0);
    fd_close(held1);
}

class handlers_test : public entries_test {
  protected:
    void SetUp() override
    {
        entries_test::SetUp();
        open_external_and_server();
        player = udp_open(here, 0);
        ASSERT_GE(player, 0);
    }
    void TearDown() override
    {
        fd_close(player);
        entries_test::TearDown();
    }
    int player = -1;
};

TEST_F(handlers_test, player_and_server_datagrams_cross_unchanged)
{
    // The length is given because the first byte is zero, where a C string would end. The 12 bytes
    // are the four escapes, the seven characters of " binary" and the literal's own closing zero.
    std::string data("\x00\x01\xFF\xFE binary", 12);
    ASSERT_EQ(udp_send(player, data, here, 27015), 12);
    // No relay loop runs in these cases, so each waits until the datagram has arrived and then
    // calls the handler itself.
    ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
    handle_external_to_internal();
    ASSERT_NE(entries[0].state, entry_state::free);
    EXPECT_EQ(entries[0].last_time, 1000);

    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv(server, &got, &from, 2000));
    EXPECT_EQ(got, data);
    // The game server sees the entry's internal socket as the sender, not the player, and its
    // reply to that port leads back to entry 0.
    EXPECT_EQ(from.port, 27100);

    clock_hold(1030);
    ASSERT_EQ(udp_send(server, "reply", here, 27100), 5);
    ASSERT_EQ(net_wait_readable(entries[0].sock, 2000), 1);
    handle_internal_to_external(0);
    send_replies();
    ASSERT_TRUE(udp_recv(player, &got, &from, 2000));
    EXPECT_EQ(got, "reply");
    // The reply leaves from the external port, the one the player sent to; 27100 stays between
    // relay and game server.
    EXPECT_EQ(from.port, 27015);
    EXPECT_EQ(entries[0].last_time, 1030);  // a server datagram refreshes the entry

    clock_hold(1050);
    ASSERT_EQ(udp_send(player, "again", here, 27015), 5);
    ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
    handle_external_to_internal();
    EXPECT_EQ(entries[0].last_time, 1030);  // a player's datagram does not
    // The second datagram found the player's entry again; had it taken a new one, the lowest free
    // entry would be 2.
    EXPECT_EQ(find_free_entry(), 1);
}

TEST_F(handlers_test, empty_datagrams_take_no_entry_and_refresh_nothing)
{
    // A UDP datagram may carry no bytes: the send gives 0, yet the socket becomes readable and the
    // handler has something to take.
    ASSERT_EQ(udp_send(player, "", here, 27015), 0);
    ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
    handle_external_to_internal();
    EXPECT_EQ(find_free_entry(), 0);

    ASSERT_EQ(udp_send(player, "x", here, 27015), 1);
    ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
    handle_external_to_internal();
    // Moves the clock off 1000, so that a refresh by the empty datagram would show as 1040.
    clock_hold(1040);
    ASSERT_EQ(udp_send(server, "", here, 27100), 0);
    ASSERT_EQ(net_wait_readable(entries[0].sock, 2000), 1);
    handle_internal_to_external(0);
    send_replies();
    EXPECT_NE(entries[0].state, entry_state::free);
    EXPECT_EQ(entries[0].last_time, 1000);
}

// The game server's datagram is its answer: it is announced (to the test's own
// master server stand-in), takes no entry and is relayed nowhere; the next
// player datagram is the first thing the game server gets.
TEST_F(handlers_test, datagram_from_server_address_is_not_relayed)
{
    ASSERT_EQ(udp_send(server, "answer", here, 27015), 6);
    ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
    handle_external_to_internal();
    EXPECT_EQ(find_free_entry(), 0);  // no entry taken for it
    ASSERT_TRUE(wait_for_announcements());
    isolation->master().stop();
    EXPECT_EQ(isolation->master().connections().size(), 1u) << "the answer was not announced";

    ASSERT_EQ(udp_send(player, "later", here, 27015), 5);
    ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
    handle_external_to_internal();
    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv(server, &got, &from, 2000));
    EXPECT_EQ(got, "later");
    // The answer used up no internal port either: the player still gets the first one.
    EXPECT_EQ(from.port, 27100);
}

TEST_F(handlers_test, internal_socket_drops_strangers_with_a_line)
{
    ASSERT_EQ(udp_send(player, "hello", here, 27015), 5);
    ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
    handle_external_to_internal();
    int stranger = udp_open(here, 0);
    // The stranger sends to the right port from the wrong source port, so only the check of the
    // sender can stop it.
    ASSERT_EQ(udp_send(stranger, "spoof", here, 27100), 5);
    ASSERT_EQ(net_wait_readable(entries[0].sock, 2000), 1);
    // A refresh by the stranger would show as 1020. It must not happen, or outsiders could keep an
    // idle entry from expiring.
    clock_hold(1020);
    ::testing::internal::CaptureStdout();
    handle_internal_to_external(0);
    send_replies();
    std::string out = ::testing::internal::GetCapturedStdout();
    // Compares all captured output, so the line has to come exactly once with nothing beside it.
    EXPECT_EQ(out, not_from_server_text);
    EXPECT_EQ(entries[0].last_time, 1000);
    // The game server's next datagram is the first that reaches the player.
    ASSERT_EQ(udp_send(server, "real", here, 27100), 4);
    ASSERT_EQ(net_wait_readable(entries[0].sock, 2000), 1);
    handle_internal_to_external(0);
    send_replies();
    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv(player, &got, &from, 2000));
    EXPECT_EQ(got, "real");
    fd_close(stranger);
}

}  // namespace
