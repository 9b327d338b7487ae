// The relay thread, the announcement thread and the window side together, in
// one process: the window's Start, Stop and Exit reach a relay thread that is
// busy relaying, and answers reach the announcement thread beside it. These
// cases are what the ThreadSanitizer build runs (label "threads").
#include "app/dialog.h"
#include "common/dialog_messages.h"
#include "common/resource.h"
#include "master/announce.h"
#include "master/info_page.h"
#include "master/master_file.h"
#include "platform/net.h"
#include "relay/loop.h"
#include "relay/main_window.h"
#include "relay/run_life.h"
#include "tests/peers/tcp_peer.h"
#include "tests/peers/work_dir.h"
#include "tests/support/engine.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/udp.h"
#include "tests/support/window_side.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

// ---------------------------------------------------------------------------
// The socket layer as Winsock keeps it: a count of starts, and no socket while
// it is not started. POSIX hosts have no socket layer to start, so this test
// is linked with these in place of net_startup, net_cleanup, net_udp_socket
// and net_tcp_socket (-Wl,--wrap, tests/CMakeLists.txt): a run that was given
// no socket layer fails to make its external socket, as on Windows.

std::atomic<int> socket_layer_starts;

extern "C" {
// Declared as the calls they stand for, so a changed call fails to compile here.
decltype(net_udp_socket) __real_net_udp_socket, __wrap_net_udp_socket;
decltype(net_tcp_socket) __real_net_tcp_socket, __wrap_net_tcp_socket;
decltype(net_startup) __wrap_net_startup;
decltype(net_cleanup) __wrap_net_cleanup;

void __wrap_net_startup() { socket_layer_starts++; }
void __wrap_net_cleanup()
{
    int n = socket_layer_starts.load();
    while (n > 0 && !socket_layer_starts.compare_exchange_weak(n, n - 1)) {
    }
}
net_socket __wrap_net_udp_socket()
{
    if (socket_layer_starts.load() <= 0) {
        errno = ENETDOWN;
        return no_socket;
    }
    return __real_net_udp_socket();
}
net_socket __wrap_net_tcp_socket()
{
    if (socket_layer_starts.load() <= 0) {
        errno = ENETDOWN;
        return no_socket;
    }
    return __real_net_tcp_socket();
}
}

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The threads of this process, as the kernel lists them.
int thread_count()
{
    int n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        n++;
    return n;
}

// Eight players that keep sending and a game server that answers each
// datagram, on a thread of their own: the relay thread is never idle.
struct traffic {
    std::string ip;
    int server = -1;
    int players[8];
    std::atomic<bool> running{true};
    std::thread worker;

    explicit traffic(const std::string& at) : ip(at)
    {
        server = udp_open(ip, 27016);
        for (int& p : players)
            p = udp_open(ip, 0);
        worker = std::thread([this] { run(); });
    }
    ~traffic()
    {
        running = false;
        worker.join();
        fd_close(server);
        for (int p : players)
            fd_close(p);
    }
    void run()
    {
        char buf[2048];
        while (running) {
            for (int p : players) {
                udp_send(p, "busy", ip, 27015);
                while (recv(p, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                }
            }
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n;
            while ((n = recvfrom(server, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl)) > 0) {
                if (n != 12)  // a player's datagram, not the query: answer it
                    sendto(server, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
                fl = sizeof from;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

class relay_thread : public ::testing::Test {
  protected:
    std::string ip;
    std::unique_ptr<announce_isolation> isolation;  // what an announcement of the run reaches

    // Opens the window as the front-end does, which starts the first run, and
    // waits until the run is passing.
    void open_window(int n)
    {
        open_window_only(n);
        ASSERT_TRUE(wait_for([] { return last_shown(IDC_STOP) == "enabled"; }, 5000));
        ASSERT_TRUE(relays_a_round_trip());
    }
    // The same without waiting for the run.
    void open_window_only(int n)
    {
        ip = "127.0.0." + std::to_string(n);
        isolation = std::make_unique<announce_isolation>(ip);
        use_gated_front_end();
        ::open_window(ip);
    }
    // A player of its own sends one datagram through the relay and gets the
    // game server's answer back: the relay thread is passing.
    bool relays_a_round_trip()
    {
        int server = udp_open(ip, 27016);
        bool own_server = server >= 0;  // else the traffic thread's server answers
        int player = udp_open(ip, 0);
        bool ok = false;
        for (int attempt = 0; attempt < 20 && !ok; attempt++) {
            udp_send(player, "round trip", ip, 27015);
            std::string got;
            peer_address from;
            if (own_server) {
                if (!udp_recv_skipping_query(server, &got, &from, 200))
                    continue;
                udp_send(server, got, from.ip, from.port);
            }
            while (udp_recv(player, &got, &from, 200))
                if (got == "round trip") {
                    ok = true;
                    break;
                }
        }
        fd_close(player);
        fd_close(server);
        return ok;
    }
    void TearDown() override
    {
        if (relay_thread_active.load() != 0)
            press(IDC_STOP);
        EXPECT_TRUE(run_ended(5000));
        EXPECT_TRUE(wait_for_announcements());
    }
};

TEST_F(relay_thread, stop_while_relaying_ends_the_run_and_start_relays_again)
{
    open_window(100);
    {
        traffic t(ip);
        std::this_thread::sleep_for(milliseconds(300));
        auto asked = steady_clock::now();
        press(IDC_STOP);
        ASSERT_TRUE(run_ended(4000));
        // A busy relay ends at the end of the pass it is in, well within the 3 s wait.
        EXPECT_LT(steady_clock::now() - asked, milliseconds(1000));
    }
    EXPECT_EQ(last_shown(IDC_START), "enabled");
    EXPECT_EQ(last_shown(IDC_STOP), "disabled");
    EXPECT_EQ(last_shown(IDC_HLDS_RUNNING), "N/A");

    press(IDC_START);
    ASSERT_TRUE(wait_for([] { return count_shown(IDC_START, "disabled") == 2; }, 5000));
    EXPECT_TRUE(relays_a_round_trip());
    EXPECT_EQ(times_shown(0), 0) << "no error box";
}

TEST_F(relay_thread, exit_while_relaying_ends_the_dialog_and_the_run)
{
    open_window(101);
    traffic t(ip);
    std::this_thread::sleep_for(milliseconds(300));
    press(IDC_EXIT);
    EXPECT_EQ(last_shown(ended_dialog_id), "0");
    EXPECT_TRUE(run_ended(4000));
}

TEST_F(relay_thread, start_pressed_again_and_again_while_relaying_starts_no_second_run)
{
    open_window(102);
    traffic t(ip);
    int threads = thread_count();  // this one, the relay thread and the traffic's
    for (int i = 0; i < 2000; i++)
        press(IDC_START);
    // A thread that a press started has shown its error box and gone once the
    // process is back to its threads: then no second run's line is still to come.
    ASSERT_TRUE(wait_for([&] { return thread_count() <= threads; }, 5000)) << "a press left a thread running";
    EXPECT_TRUE(relays_a_round_trip());
    EXPECT_EQ(count_shown(IDC_START, "disabled"), 1);
    EXPECT_EQ(times_shown(0), 0) << "a second run would fail to bind the external port";
    EXPECT_EQ(relay_thread_active.load(), 1);
}

// Start is pressed the moment the ended run has enabled it, and the moment it
// has shown its last field, while that run's thread is still finishing its
// shut-down: the press must start the next run, not be lost.
TEST_F(relay_thread, start_pressed_as_soon_as_it_is_enabled_starts_the_next_run)
{
    open_window(103);
    traffic t(ip);
    for (int round = 1; round <= 40; round++) {
        int id = round % 2 ? IDC_START : IDC_HLDS_RUNNING;
        const char* text = round % 2 ? "enabled" : "N/A";
        int before = count_shown(id, text);
        press(IDC_STOP);
        ASSERT_TRUE(wait_for([&] { return count_shown(id, text) > before; }, 4000, true));
        press(IDC_START);
        ASSERT_TRUE(wait_for([&] { return count_shown(IDC_START, "disabled") == round + 1; }, 3000))
            << "round " << round << ": the Start press was lost";
        ASSERT_TRUE(relays_a_round_trip());  // passing: a Stop now is no longer cleared by the set-up
    }
    EXPECT_EQ(times_shown(0), 0);
}

// The console's input ends while a busy run is active: nothing happens until
// the run has ended, and then the dialog ends, from the relay thread, with 0
// after a Stop.
TEST_F(relay_thread, end_of_input_ends_the_dialog_once_the_run_has_stopped)
{
    open_window(166);
    traffic t(ip);
    dialog_proc(main_window, wm_input_ended, 0, 0);
    // The relay thread has made passes since the input ended.
    ASSERT_TRUE(relays_a_round_trip());
    EXPECT_EQ(times_shown(ended_dialog_id), 0) << "ended while a run was active";
    press(IDC_STOP);
    ASSERT_TRUE(run_ended(4000));
    EXPECT_TRUE(wait_for([] { return last_shown(ended_dialog_id) == "0"; }, 2000));
}

// A run that cannot bind its external port, and the input ends: 1, whichever
// comes first.
TEST_F(relay_thread, end_of_input_after_a_failed_set_up_ends_the_dialog_with_1)
{
    int holder = udp_open("127.0.0.167", 27015);
    ASSERT_GE(holder, 0);
    open_window_only(167);
    ASSERT_TRUE(run_ended(4000));
    EXPECT_EQ(times_shown(ended_dialog_id), 0);
    dialog_proc(main_window, wm_input_ended, 0, 0);
    EXPECT_EQ(last_shown(ended_dialog_id), "1");
    fd_close(holder);
}

// Stop while an announcement is under way: the run ends at the end of its
// pass, without waiting for it. The announcement goes on within its own
// bounds: web1 fails after 4 s, so web2's socket is made after the run has
// released the socket layer, and its page is still taken and master.ini
// rewritten; but no field is set once the run has ended. The next run's answer
// makes an announcement of its own, without a second fetch.
TEST_F(relay_thread, stop_while_an_announcement_is_under_way_ends_the_run_and_the_announcement_finishes)
{
    open_window(104);
    const std::string reply("\0\0", 2);
    isolation->serve_master({{{reply}}, {{reply}}});
    const std::string port = std::to_string(isolation->master().port());
    const std::string page =
        "HTTP/1.1 200 OK\r\n\r\n<!--s=103200010 master=" + ip + ":" + port + "; web1=" + ip + "/b.htm; web2=; end-->";
    tcp_peer web(ip.c_str(), 80, {peer_reply{{"HTTP/1.1 200 OK\r\n\r\n", "<html>"}, 4000, true}, {{page}}});
    write_whole_file(master_file_name, "serial=103200005\r\nmaster=" + ip + "\r\nmasterport=" + port +
                                           "\r\nweb1=" + ip + "/a.htm\r\nweb2=" + ip + "/b.htm\r\n");
    first_submit = true;
    int server = udp_open(ip, 27016);
    ASSERT_GE(server, 0);

    testing::internal::CaptureStdout();
    udp_send(server, "answer", ip, 27015);
    ASSERT_TRUE(wait_for([&] { return web.accepted() == 1; }, 3000));
    press(IDC_STOP);
    ASSERT_TRUE(run_ended(4000));
    EXPECT_TRUE(web.connections().empty()) << "the run waited for the fetch from web1";
    EXPECT_EQ(socket_layer_starts.load(), 1) << "the announcement holds the socket layer";
    EXPECT_TRUE(wait_for_announcements(2 * page_fetch_ms + announce_wait_ms));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(submitting_text) + updated_text);
    EXPECT_EQ(socket_layer_starts.load(), 0) << "the announcement released its hold";
    EXPECT_EQ(last_shown(IDC_SERVER_PUBLIC), "N/A") << "set after its run had ended";
    read_master_file();
    EXPECT_EQ(master_info.serial, 103200010u) << "master.ini was not rewritten";

    press(IDC_START);
    ASSERT_TRUE(wait_for([] { return count_shown(IDC_START, "disabled") == 2; }, 5000));
    udp_send(server, "answer", ip, 27015);
    EXPECT_TRUE(wait_for([] { return last_shown(IDC_SERVER_PUBLIC) == "Yes"; }, announce_wait_ms + 2000));
    web.stop();
    EXPECT_EQ(web.connections().size(), 2u) << "fetched again";
    EXPECT_EQ(isolation->master().accepted(), 2);
    fd_close(server);
}

// Bursts of answers while players keep the relay thread busy: one
// announcement at a time, and a burst that comes during one makes one more.
TEST_F(relay_thread, a_burst_of_answers_during_an_announcement_makes_one_more)
{
    open_window(105);
    peer_reply slow{{"", std::string("\0\0", 2)}, 300, true};
    isolation->serve_master({slow, slow, slow});
    traffic t(ip);
    udp_send(t.server, "answer", ip, 27015);
    ASSERT_TRUE(wait_for([&] { return isolation->master().accepted() == 1; }, 3000));
    for (int i = 0; i < 64; i++)
        udp_send(t.server, "answer", ip, 27015);
    EXPECT_TRUE(wait_for_announcements());
    EXPECT_EQ(isolation->master().accepted(), 2);
    EXPECT_EQ(count_shown(IDC_SERVER_PUBLIC, "Yes"), 2);
    EXPECT_TRUE(relays_a_round_trip());
}

// Start pressed while the ended run's thread is still leaving, or just after
// it has gone: either the thread or the press starts the next run, and either
// way with the socket layer started, which the ended run released. The press
// decides under the run's one lock, so these two orders are all there are.
class start_as_a_run_leaves : public relay_thread, public ::testing::WithParamInterface<bool> {};

TEST_P(start_as_a_run_leaves, starts_the_next_run_with_the_socket_layer)
{
    bool lock_after_the_run_has_gone = GetParam();
    open_window(lock_after_the_run_has_gone ? 180 : 181);
    arm_run_end_gate();
    press(IDC_STOP);
    ASSERT_TRUE(run_end_gate_reached(5000));
    EXPECT_EQ(last_shown(IDC_START), "enabled");
    EXPECT_EQ(relay_thread_active.load(), 1) << "the ended run's thread is still there";
    EXPECT_EQ(socket_layer_starts.load(), 0) << "the ended run released the socket layer";

    if (lock_after_the_run_has_gone) {
        open_run_end_gate();
        ASSERT_TRUE(run_ended(5000));
    }
    press(IDC_START);
    open_run_end_gate();
    ASSERT_TRUE(wait_for([] { return count_shown(IDC_START, "disabled") == 2 || times_shown(0) > 0; }, 5000));
    EXPECT_EQ(times_shown(0), 0) << "error box: " << last_shown(0);
    EXPECT_EQ(count_shown(IDC_START, "disabled"), 2) << "the next run did not bind its external socket";
    EXPECT_EQ(socket_layer_starts.load(), 1);
    EXPECT_TRUE(relays_a_round_trip());
}

INSTANTIATE_TEST_SUITE_P(cases, start_as_a_run_leaves, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "press_locks_after_the_run_has_gone" : "press_locks_while_the_run_is_there");
});

}  // namespace
