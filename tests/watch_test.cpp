// The game-server watch, in process, with the clock held.
#include "relay/watch.h"

#include "app/resource.h"
#include "app/startup.h"
#include "relay/entries.h"
#include "relay/relay.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <climits>

namespace {

// Every case of this binary uses this address; ctest runs them one at a time.
const std::string here = "127.0.0.4";

ipv4_address addr_of(std::uint16_t port)
{
    ipv4_address a{};
    a.family = net_af_inet;
    a.addr = inet_addr(here.c_str());
    a.port = net_htons(port);
    return a;
}

class watch_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        use_recording_front_end();
        clock_hold(5000);
        server_addr = addr_of(27016);
        external_addr = addr_of(27015);
        for (int i = 0; i < entry_count; i++) {
            entries[i].sock = no_socket;
            free_entry(i);
        }
        external_socket = init_external_socket();
        ASSERT_NE(external_socket, no_socket);
        server = udp_open(here, 27016);
        ASSERT_GE(server, 0);
    }
    void TearDown() override
    {
        for (int i = 0; i < entry_count; i++)
            free_entry(i);
        net_close(external_socket);
        external_socket = no_socket;
        fd_close(server);
        clock_release();
    }
    int server = -1;
};

TEST_F(watch_test, query_is_twelve_bytes_from_the_external_port_and_falls_due_after_ten_seconds)
{
    query_server();
    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv(server, &got, &from, 2000));
    EXPECT_EQ(got, std::string("\xFF\xFF\xFF\xFF"
                               "details\0",
                               12));
    EXPECT_EQ(from.port, 27015);
    EXPECT_EQ(last_shown(IDC_HLDS_RUNNING), "No");
    EXPECT_EQ(next_query_time, 5010);

    clock_hold(5010);
    EXPECT_FALSE(query_due());  // equal is not due
    clock_hold(5011);
    EXPECT_TRUE(query_due());
}

TEST_F(watch_test, due_test_holds_across_the_clock_wrap)
{
    clock_hold(INT_MAX - 5);
    query_server();
    clock_hold(INT_MAX);
    EXPECT_FALSE(query_due());
    clock_hold(INT_MIN + 4);  // 10 seconds after the query
    EXPECT_FALSE(query_due());
    clock_hold(INT_MIN + 5);
    EXPECT_TRUE(query_due());
}

}  // namespace
