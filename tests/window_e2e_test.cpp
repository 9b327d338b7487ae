// build/mervyx with its window on an Xvfb of the test's own, worked with
// xdotool as an operator would, and watched through the network: a game-server
// stand-in sees the relay's query when a run starts, and the external port is
// free once a run has ended. Each case has its own display and loopback address.
#include "common/controls.h"
#include "front_end/fltk/dialog_units.h"
#include "tests/peers/tcp_peer.h"
#include "tests/support/desktop.h"
#include "tests/support/pinger.h"
#include "tests/support/process.h"
#include "tests/support/relay_case.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <linux/capability.h>
#include <memory>
#include <signal.h>
#include <thread>
#include <vector>

namespace {

const std::string title_pattern = "^" + std::string(window_title) + "$";

struct window_e2e : relay_case {
    x_display display;

    void SetUp() override
    {
        if (!have_program("Xvfb") || !have_program("xdotool"))
            GTEST_SKIP() << "no Xvfb or xdotool";
    }
    void open_display() { ASSERT_TRUE(start_x_display(&display)) << "no Xvfb"; }
    void TearDown() override
    {
        end_relay();
        if (display.pid > 0)
            kill(display.pid, SIGCONT);  // a case may have held it
        stop_x_display(&display);
    }
    // Starts the program on 127.0.0.<n> in front of a stand-in.
    void start(int n, start_options options = {})
    {
        open_display();
        if (HasFatalFailure())
            return;
        options.env.push_back("DISPLAY=" + display.name);
        start_relay_at(loopback(n), {.options = options, .until = nullptr});
    }
    // Starts the program as start() does and waits for its window and its
    // first query, then for a pinging player's first echoes: the window.
    std::string start_with_player(int n, std::unique_ptr<pinger>* player, start_options options = {})
    {
        start(n, std::move(options));
        if (HasFatalFailure())
            return "";
        std::string window = find_window(title_pattern, 10000);
        EXPECT_NE(window, "") << "no window on " << display.name << ": " << relay_err();
        EXPECT_TRUE(query_within(5000));
        *player = std::make_unique<pinger>(ip, server);
        EXPECT_TRUE((*player)->wait_back(20, std::chrono::milliseconds(3000))) << "the player is not relayed";
        return window;
    }
    // The id of the first window whose name matches pattern, waiting up to ms; "" when none.
    std::string find_window(const std::string& pattern, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            std::string out;
            if (run_on_display(display, {"xdotool", "search", "--name", pattern}, 2000, &out) == 0 && !out.empty())
                return out.substr(0, out.find('\n'));
            if (std::chrono::steady_clock::now() >= end)
                return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // A click in the middle of the control with this id, at its place from the table.
    void click(const std::string& window, int id)
    {
        for (const control& c : window_controls) {
            if (c.id != id)
                continue;
            const dialog_scale s = dialog_scale_at(reference_dpi);  // the Xvfb runs at 96 dpi
            int x = dialog_px_x(s, c.x) + dialog_px_x(s, c.w) / 2, y = dialog_px_y(s, c.y) + dialog_px_y(s, c.h) / 2;
            EXPECT_EQ(run_on_display(display,
                                     {"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                                      "click", "1"},
                                     5000),
                      0);
        }
    }
    // A key press with the pointer over the window, which then has the keyboard.
    void key(const std::string& window, const std::string& name)
    {
        EXPECT_EQ(run_on_display(display, {"xdotool", "mousemove", "--window", window, "5", "5", "key", name}, 5000),
                  0);
    }
    // Waits up to ms for the relay's 12-byte query at the stand-in.
    bool query_within(int ms)
    {
        std::string data;
        peer_address from;
        if (!udp_recv(server, &data, &from, ms))
            return false;
        EXPECT_EQ(data, game_server_query());
        EXPECT_EQ(from.port, 27015);
        return true;
    }
    // Whether the external port can be bound, that is no run holds it.
    bool external_port_free()
    {
        int fd = udp_open(ip, 27015);
        fd_close(fd);
        return fd >= 0;
    }
    bool external_port_freed_within(int ms)
    {
        for (int waited = 0; waited < ms; waited += 100) {
            if (external_port_free())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return external_port_free();
    }
    bool alive() { return wait_exit(&relay, 0) == -1 && relay.pid > 0; }
    // What the program has written to standard error, for a failure's message.
    std::string relay_err()
    {
        pump(&relay, 100);
        std::string geometry;
        int rc = run_on_display(display, {"xdotool", "getdisplaygeometry"}, 3000, &geometry);
        return relay.err + " [xvfb alive " + std::to_string(kill(display.pid, 0) == 0) + ", xdotool " +
               std::to_string(rc) + " " + geometry + "]";
    }
};

TEST_F(window_e2e, stop_start_escape_and_enter_work_the_relay)
{
    start(80);
    if (HasFatalFailure())
        return;
    std::string window = find_window(title_pattern, 10000);
    ASSERT_NE(window, "") << "no window on " << display.name << ": " << relay_err();
    ASSERT_TRUE(query_within(5000)) << "the run did not start when the window opened";

    // A picture of the running window, kept with the build.
    std::filesystem::path shot = std::filesystem::path(MERVYX_BINARY_DIR) / "test-artifacts" / "window.png";
    std::filesystem::create_directories(shot.parent_path());
    std::filesystem::remove(shot);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run_on_display(
                  display, {"sh", "-c", "xwd -silent -id " + window + " | convert xwd:- png:" + shot.string()}, 20000),
              0);
    EXPECT_TRUE(std::filesystem::exists(shot) && std::filesystem::file_size(shot) > 0);

    click(window, IDC_STOP);
    EXPECT_TRUE(external_port_freed_within(5000)) << "Stop did not end the run";
    EXPECT_FALSE(query_within(4000)) << "a query while stopped";

    click(window, IDC_START);
    EXPECT_TRUE(query_within(3000)) << "Start did not start a run";
    EXPECT_FALSE(external_port_free());

    key(window, "Escape");
    // Still relaying.
    int player = udp_open(ip, 0);
    ASSERT_EQ(udp_send(player, "after escape", ip, 27015), 12);
    std::string data;
    peer_address from;
    EXPECT_TRUE(udp_recv_skipping_query(server, &data, &from, 3000));
    EXPECT_EQ(data, "after escape");
    fd_close(player);
    // The window takes its events in order: once the Stop clicked after the
    // Escape has ended the run, the Escape has been handled too.
    click(window, IDC_STOP);
    EXPECT_TRUE(external_port_freed_within(5000)) << "Stop after Escape did not end the run";
    EXPECT_NE(find_window(title_pattern, 1000), "");
    EXPECT_TRUE(alive());
    click(window, IDC_START);
    EXPECT_TRUE(query_within(3000)) << "Start did not start a run";

    key(window, "Return");
    EXPECT_EQ(wait_exit(&relay, 5000), 0);
}

TEST_F(window_e2e, enter_right_after_opening_exits_with_code_0)
{
    start(81);
    if (HasFatalFailure())
        return;
    std::string window = find_window(title_pattern, 10000);
    ASSERT_NE(window, "") << "no window on " << display.name << ": " << relay_err();
    ASSERT_TRUE(query_within(5000));
    key(window, "Return");
    EXPECT_EQ(wait_exit(&relay, 5000), 0);
}

// The focus starts on Exit; Tab passes the disabled Start and reaches Stop.
TEST_F(window_e2e, sigterm_and_sigint_act_as_exit)
{
    for (int sig : {SIGTERM, SIGINT}) {
        start(sig == SIGTERM ? 84 : 85);
        if (HasFatalFailure())
            return;
        ASSERT_NE(find_window(title_pattern, 10000), "") << "no window on " << display.name << ": " << relay_err();
        ASSERT_TRUE(query_within(5000));
        ASSERT_TRUE(signal_relay(&relay, sig));
        EXPECT_EQ(wait_exit(&relay, 5000), 0) << "signal " << sig;
        TearDown();
    }
}

TEST_F(window_e2e, tab_and_space_press_stop)
{
    start(82);
    if (HasFatalFailure())
        return;
    std::string window = find_window(title_pattern, 10000);
    ASSERT_NE(window, "") << "no window on " << display.name << ": " << relay_err();
    ASSERT_TRUE(query_within(5000));
    key(window, "Tab");
    key(window, "space");
    EXPECT_TRUE(external_port_freed_within(5000));
    EXPECT_TRUE(alive());
}

// ---------------------------------------------------------------------------
// A player is relayed whatever the window does

constexpr auto hold = std::chrono::milliseconds(2000);
// The pings of the hold's last moment whose echo may still be on its way.
constexpr auto hold_tail = std::chrono::milliseconds(200);

// The take of a newcomer fails while a player is relayed: its box opens, owned
// by the window, and stays open; every ping the player sends while it is open
// is answered all the same. Once dismissed, the window takes Enter.
TEST_F(window_e2e, a_take_box_that_is_open_holds_no_player)
{
    if (!isolate_network())
        GTEST_SKIP() << "no network namespace of the test's own (needs root) to make ports privileged in";
    privileged_ports ports(27163);  // every internal port
    start_options options;
    options.dropped_capabilities = {CAP_NET_BIND_SERVICE};
    std::unique_ptr<pinger> player;
    std::string window = start_with_player(86, &player, options);
    if (HasFailure())
        return;

    ASSERT_TRUE(ports.raise());
    int newcomer = udp_open(ip, 0);
    ASSERT_EQ(udp_send(newcomer, "join", ip, 27015), 4);
    std::string box = find_window("^Error$", 10000);
    ASSERT_NE(box, "") << "no box for the failed take: " << relay_err();
    auto from = pinger::clock_type::now();
    std::this_thread::sleep_for(hold + hold_tail);
    auto until = pinger::clock_type::now();
    EXPECT_NE(find_window("^Error$", 0), "") << "the box closed by itself";
    fd_close(newcomer);
    EXPECT_EQ(player->stop_and_tell("take box open", from, until, hold_tail), 0) << "the box held the relay";

    key(box, "Return");
    for (int i = 0; i < 50 && find_window("^Error$", 0) != ""; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(find_window("^Error$", 0), "") << "the box was not dismissed";
    key(window, "Return");
    EXPECT_EQ(wait_exit(&relay, 5000), 0);
}

// The X server stops (SIGSTOP) for 2 s while newcomers arrive, each of which
// changes "Active clients:": the window cannot draw, and every ping of a
// player is answered all the same. The window goes on once the server does.
TEST_F(window_e2e, a_display_that_does_not_answer_holds_no_player)
{
    std::unique_ptr<pinger> player;
    std::string window = start_with_player(87, &player);
    if (HasFailure())
        return;

    std::vector<int> newcomers;
    ASSERT_EQ(kill(display.pid, SIGSTOP), 0);
    auto from = pinger::clock_type::now();
    constexpr int newcomer_count = 60;  // with the player, 61 of the 64 entries
    for (int i = 0; i < newcomer_count; i++) {
        newcomers.push_back(udp_open(ip, 0));
        udp_send(newcomers.back(), "join", ip, 27015);
        std::this_thread::sleep_for(hold / newcomer_count);
    }
    std::this_thread::sleep_for(hold_tail);
    auto until = pinger::clock_type::now();
    ASSERT_EQ(kill(display.pid, SIGCONT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int fd : newcomers)
        fd_close(fd);
    EXPECT_EQ(player->stop_and_tell("X server stopped", from, until, hold_tail), 0)
        << "the relay waited for the window";
    key(window, "Return");
    EXPECT_EQ(wait_exit(&relay, 5000), 0) << relay_err();
}

TEST_F(window_e2e, bad_address_box_comes_alone_and_ends_with_255)
{
    open_display();
    if (HasFatalFailure())
        return;
    start_relay_on_display(&relay, {"27016", "27015", "10.0.0.x"}, dir, display.name);
    std::string box = find_window("^mervyx$", 10000);
    ASSERT_NE(box, "") << "no box on " << display.name << ": " << relay_err();
    EXPECT_EQ(find_window(title_pattern, 0), "");
    EXPECT_TRUE(alive()) << "the box did not wait for the operator";
    key(box, "Return");
    EXPECT_EQ(wait_exit(&relay, 5000), 255);
}

}  // namespace
