// The relay loop on a thread of its own, in process, with the clock held: the
// query schedule and the shut-down, seen through a game-server stand-in.
#include "platform/clock.h"
#include "relay/loop.h"

#include "common/resource.h"
#include "relay/run_life.h"
#include "relay/entries.h"
#include "tests/support/engine.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

const std::string here = "127.0.0.5";

// Every datagram the stand-in got within ms, queries and relayed ones apart.
struct seen {
    int queries = 0;
    int relayed = 0;
};

seen drain(int server, int ms)
{
    seen s;
    std::string got;
    peer_address from;
    while (udp_recv(server, &got, &from, ms)) {
        if (got == game_server_query())
            s.queries++;
        else
            s.relayed++;
    }
    return s;
}

TEST(relay_loop, queries_at_start_then_only_after_more_than_ten_seconds)
{
    use_recording_front_end();
    clock_hold(100);
    place_relay(here);
    int server = udp_open(here, 27016);
    int player = udp_open(here, 0);
    ASSERT_GE(server, 0);

    std::thread relay([] { main_loop(); });
    seen first = drain(server, 1000);
    EXPECT_EQ(first.queries, 1);

    // Each player datagram makes the loop run a pass.
    clock_hold(110);
    udp_send(player, "pass", here, 27015);
    seen at_ten = drain(server, 500);
    EXPECT_EQ(at_ten.queries, 0);
    EXPECT_EQ(at_ten.relayed, 1);

    clock_hold(111);
    udp_send(player, "pass", here, 27015);
    udp_send(player, "pass", here, 27015);  // the pass after the one that queried
    seen at_eleven = drain(server, 500);
    EXPECT_EQ(at_eleven.queries, 1);
    EXPECT_EQ(at_eleven.relayed, 2);

    stop_requested.store(1);
    udp_send(player, "wake", here, 27015);
    relay.join();
    EXPECT_EQ(last_shown(IDC_START), "enabled");
    EXPECT_EQ(last_shown(IDC_STOP), "disabled");
    EXPECT_EQ(last_shown(IDC_HLDS_RUNNING), "N/A");
    EXPECT_EQ(last_shown(IDC_STATUS), "Run hl.exe or hlds.exe with \"-port 27016\".");
    EXPECT_EQ(last_shown(IDC_INTERNAL_ADDRESS), here + ":27016");
    EXPECT_EQ(last_shown(IDC_ACTIVE_CLIENTS), "1");  // kept after the run

    // The run closed its sockets: the external port is free again.
    int again = udp_open(here, 27015);
    EXPECT_GE(again, 0);
    int internal = udp_open(here, 27100);
    EXPECT_GE(internal, 0);
    fd_close(again);
    fd_close(internal);
    fd_close(server);
    fd_close(player);
    clock_release();
}

}  // namespace
