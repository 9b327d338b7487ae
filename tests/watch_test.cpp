// The game-server watch, in process, with the clock held.
#include "relay/watch.h"

#include "app/resource.h"
#include "app/startup.h"
#include "relay/entries.h"
#include "master/announce.h"
#include "master/master_file.h"
#include "relay/relay.h"
#include "tests/peers/tcp_peer.h"
#include "tests/peers/work_dir.h"
#include "tests/support/engine.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Every case of this binary uses this address; ctest runs them one at a time.
const std::string here = "127.0.0.4";


class watch_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        use_recording_front_end();
        clock_hold(5000);
        place_relay(here);
        external_socket = init_external_socket();
        ASSERT_NE(external_socket, no_socket);
        server = udp_open(here, 27016);
        ASSERT_GE(server, 0);
    }
    // A datagram from the server to the external port, handled as the loop would.
    void server_sends(const std::string& data)
    {
        ASSERT_EQ(udp_send(server, data, here, 27015), static_cast<int>(data.size()));
        ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
        handle_external_to_internal();
    }
    // master.ini naming a master server on this address; no info page is fetched.
    void name_master(std::uint16_t port)
    {
        write_whole_file(master_file_name, "serial=7\r\nmaster=" + here + "\r\nmasterport=" +
                                               std::to_string(port) + "\r\nweb1=" + here + "/m.htm\r\n");
        first_submit = false;
    }
    work_dir dir;
    void TearDown() override
    {
        free_all_entries();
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

const std::string master_reply("\0\0", 2);

TEST_F(watch_test, answer_schedules_six_hundred_seconds_and_announces)
{
    tcp_peer master(here.c_str(), 0, {{{master_reply}}}, 7);
    name_master(master.port());
    query_server();
    clock_hold(5003);
    ::testing::internal::CaptureStdout();
    server_sends("x");  // any content, one byte is enough
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(next_query_time, 5603);
    EXPECT_EQ(last_shown(IDC_HLDS_RUNNING), "Yes");
    EXPECT_EQ(last_shown(IDC_SERVER_PUBLIC), "Yes");
    EXPECT_EQ(out, "Submitting server.\n\r");
    master.stop();
    ASSERT_EQ(master.connections().size(), 1u);
    EXPECT_EQ(master.connections()[0].request, std::string("vexra\x69\x87", 7));
    EXPECT_EQ(find_free_entry(), 0);  // the answer took no entry
}

TEST_F(watch_test, failed_announcement_shows_no_but_the_server_still_runs)
{
    name_master(1);  // nobody listens there
    clock_hold(6000);
    server_sends("answer");
    EXPECT_EQ(last_shown(IDC_HLDS_RUNNING), "Yes");
    EXPECT_EQ(last_shown(IDC_SERVER_PUBLIC), "No");
    EXPECT_EQ(next_query_time, 6600);
}

TEST_F(watch_test, empty_datagram_and_other_port_are_no_answer)
{
    name_master(1);
    query_server();
    server_sends("");
    EXPECT_EQ(next_query_time, 5010);
    EXPECT_EQ(last_shown(IDC_HLDS_RUNNING), "No");
    int player = udp_open(here, 27099);  // the server's address, another port
    ASSERT_GE(player, 0);
    ASSERT_EQ(udp_send(player, "player", here, 27015), 6);
    ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
    handle_external_to_internal();
    EXPECT_EQ(next_query_time, 5010);
    EXPECT_EQ(entries[0].active, 1);  // taken for a player
    EXPECT_EQ(times_shown(IDC_SERVER_PUBLIC), 0);
    fd_close(player);
}

}  // namespace
