// The game-server watch, in process, with the clock held.
#include "platform/clock.h"
#include "platform/net.h"
#include "relay/watch.h"

#include "common/resource.h"
#include "platform/thread.h"
#include "master/announce.h"
#include "relay/announcement.h"
#include "relay/entries.h"
#include "relay/external_socket.h"
#include "relay/forward.h"
#include "relay/loop.h"
#include "tests/support/engine.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

// A thread start that the test refuses while refuse_threads is set (the test
// is linked with this in place of thread_start: tests/CMakeLists.txt). The
// announcement thread starts once per process: ctest runs each case in a
// process of its own.
std::atomic<bool> refuse_threads;
extern "C" {
// Declared as the call it stands for, so a changed call fails to compile here.
decltype(thread_start) __real_thread_start, __wrap_thread_start;
int __wrap_thread_start(void (*fn)()) { return refuse_threads.load() ? -1 : __real_thread_start(fn); }
}

namespace {

// Every case of this binary uses 127.0.0.4; ctest runs them one at a time.
class watch_test : public engine_test {
  protected:
    watch_test() : engine_test("127.0.0.4", 5000) {}
    void SetUp() override
    {
        engine_test::SetUp();
        open_external_and_server();
    }
    // A datagram from the server to the external port, handled as the loop would.
    void server_sends(const std::string& data)
    {
        ASSERT_EQ(udp_send(server, data, here, 27015), static_cast<int>(data.size()));
        ASSERT_EQ(net_wait_readable(external_socket, 2000), 1);
        handle_external_to_internal();
    }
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
    isolation->serve_master({{{master_reply}}});
    query_server();
    clock_hold(5003);
    ::testing::internal::CaptureStdout();
    server_sends("x");  // any content, one byte is enough
    ASSERT_TRUE(wait_for_announcements());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(next_query_time, 5603);
    EXPECT_EQ(last_shown(IDC_HLDS_RUNNING), "Yes");
    EXPECT_EQ(last_shown(IDC_SERVER_PUBLIC), "Yes");
    EXPECT_EQ(out, submitting_text);
    isolation->master().stop();
    ASSERT_EQ(isolation->master().connections().size(), 1u);
    EXPECT_EQ(isolation->master().connections()[0].request, std::string("vexra\x69\x87", 7));
    EXPECT_EQ(find_free_entry(), 0);  // the answer took no entry
}

TEST_F(watch_test, failed_announcement_shows_no_but_the_server_still_runs)
{
    // The stand-in closes the connection without a reply.
    clock_hold(6000);
    server_sends("answer");
    ASSERT_TRUE(wait_for_announcements());
    EXPECT_EQ(last_shown(IDC_HLDS_RUNNING), "Yes");
    EXPECT_EQ(last_shown(IDC_SERVER_PUBLIC), "No");
    EXPECT_EQ(last_shown(cause_line_id),
              "master server " + here + ":" + std::to_string(isolation->master().port()) + ": reply cut short");
    EXPECT_EQ(next_query_time, 6600);
}

// The answer hands the announcement over and returns: against a master server
// that never replies, the pass has long gone on while the announcement waits.
TEST_F(watch_test, answer_returns_while_its_announcement_is_under_way)
{
    isolation->serve_master({peer_reply{{}, 0, false}});
    server_sends("answer");
    EXPECT_EQ(last_shown(IDC_HLDS_RUNNING), "Yes");
    EXPECT_FALSE(announcement_idle());
    EXPECT_EQ(times_shown(IDC_SERVER_PUBLIC), 0) << "the pass waited for the outcome";
    ASSERT_TRUE(wait_for_announcements(announce_wait_ms + 2000));
    EXPECT_EQ(last_shown(IDC_SERVER_PUBLIC), "No");
}

// Answers that come while an announcement is under way make one more after it,
// however many they are; an answer after that makes the next.
TEST_F(watch_test, answers_during_an_announcement_make_one_more_after_it)
{
    peer_reply slow{{"", master_reply}, 500, true};
    isolation->serve_master({slow, slow, slow, slow});
    ::testing::internal::CaptureStdout();
    server_sends("first");
    for (int waited = 0; isolation->master().accepted() == 0 && waited < 5000; waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 10; i++)
        server_sends("during");
    ASSERT_TRUE(wait_for_announcements());
    EXPECT_EQ(isolation->master().accepted(), 2);
    server_sends("after");
    ASSERT_TRUE(wait_for_announcements());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(submitting_text) + submitting_text + submitting_text);
    EXPECT_EQ(isolation->master().accepted(), 3);
    EXPECT_EQ(times_shown(IDC_SERVER_PUBLIC), 3);
    EXPECT_EQ(last_shown(IDC_SERVER_PUBLIC), "Yes");
}

// Without a thread for it there is no announcement: "No" at once.
TEST_F(watch_test, answer_without_an_announcement_thread_shows_no)
{
    refuse_threads = true;
    server_sends("answer");
    refuse_threads = false;
    EXPECT_EQ(last_shown(IDC_HLDS_RUNNING), "Yes");
    EXPECT_EQ(last_shown(IDC_SERVER_PUBLIC), "No");
    EXPECT_EQ(isolation->master().accepted(), 0);
    // The next answer starts it.
    isolation->serve_master({{{master_reply}}});
    server_sends("again");
    ASSERT_TRUE(wait_for_announcements());
    EXPECT_EQ(last_shown(IDC_SERVER_PUBLIC), "Yes");
}

TEST_F(watch_test, empty_datagram_and_other_port_are_no_answer)
{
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
    EXPECT_NE(entries[0].state, entry_state::free);  // taken for a player
    EXPECT_EQ(times_shown(IDC_SERVER_PUBLIC), 0);
    fd_close(player);
}

}  // namespace
