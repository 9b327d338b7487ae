// The console front-end in this process: its lines on standard error, read
// back through a pipe, as the engine's calls and the commands on standard
// input give them. The front-end keeps process-wide state (a field's last
// line, the priority line once): ctest runs each case in a process of its own.
#include "common/box_looks.h"
#include "common/caller_counts.h"
#include "common/diag_limit.h"
#include "common/dialog_messages.h"
#include "common/failed_call.h"
#include "common/player_figures.h"
#include "common/resource.h"
#include "front_end/console/status.h"
#include "front_end/console/terminal.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "common/line_prefixes.h"
#include "platform/window.h"
#include "relay/limited_lines.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include <arpa/inet.h>

namespace {

// Standard error into a pipe of the test's own while the case runs.
struct console_lines : ::testing::Test {
    int saved = -1;
    int read_end = -1;

    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        saved = dup(2);
        dup2(fds[1], 2);
        close(fds[1]);
        read_end = fds[0];
        // As start-up gives them: the relay's lines left out.
        console_left_out = {&no_entries_lines, &not_from_server_lines, {&player_failed_lines, &take_failed_lines}};
    }
    void TearDown() override
    {
        dup2(saved, 2);
        close(saved);
        close(read_end);
        clock_release();
    }
    // What came on standard error since the last call.
    std::string take()
    {
        std::string all;
        pollfd p{read_end, POLLIN, 0};
        while (poll(&p, 1, 0) == 1) {
            char buf[4096];
            ssize_t n = read(read_end, buf, sizeof buf);
            if (n <= 0)
                break;
            all.append(buf, static_cast<size_t>(n));
        }
        return all;
    }
    // Waits up to ms until standard error holds text, then gives all of it.
    std::string take_until(const std::string& text, int ms)
    {
        std::string all;
        for (int waited = 0; waited <= ms && all.find(text) == std::string::npos; waited += 10) {
            pollfd p{read_end, POLLIN, 0};
            poll(&p, 1, 10);
            all += take();
        }
        return all;
    }
};

ipv4_address address(const char* ip, std::uint16_t port)
{
    ipv4_address a{};
    a.family = net_af_inet;
    a.addr = inet_addr(ip);
    a.port = net_htons(port);
    return a;
}

// What fn writes on standard output, which is a pipe meanwhile (not the
// journal's stream); the test's own reports go there only after it.
template <typename F> std::string standard_output_of(F fn)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0)
        return "";
    std::fflush(stdout);
    int saved = dup(1);
    dup2(fds[1], 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return got;
}

// ---------------------------------------------------------------------------
// A field's lines

struct field_step {
    int id;
    const char* text;
    const char* line;  // what it writes, "" for nothing
};

TEST_F(console_lines, a_field_line_that_repeats_the_fields_last_line_is_left_out)
{
    const field_step steps[] = {
        {IDC_HLDS_RUNNING, "No", "HLDS running? No\n"},  // the template's text, and still the first line
        {IDC_HLDS_RUNNING, "No", ""},
        {IDC_SERVER_PUBLIC, "No", "Server public? No\n"},  // another field's text is no repeat
        {IDC_HLDS_RUNNING, "Yes", "HLDS running? Yes\n"},
        {IDC_HLDS_RUNNING, "No", "HLDS running? No\n"},  // a change back is a change
        {IDC_HLDS_RUNNING, "No", ""},
        {IDC_START, "", "Start: disabled\n"},
        {IDC_START, "", "Start: disabled\n"},  // a button's line always
    };
    for (const field_step& s : steps) {
        if (s.id == IDC_START)
            console_front_end.enable(nullptr, IDC_START, false);
        else
            console_front_end.set_text(nullptr, s.id, s.text);
        EXPECT_EQ(take(), s.line) << s.text;
    }
    console_front_end.set_number(nullptr, IDC_ACTIVE_CLIENTS, 0);
    EXPECT_EQ(take(), "Active clients: 0\n");
    console_front_end.set_number(nullptr, IDC_ACTIVE_CLIENTS, 0);
    console_front_end.set_number(nullptr, IDC_ACTIVE_CLIENTS, 1);
    EXPECT_EQ(take(), "Active clients: 1\n");
}

// ---------------------------------------------------------------------------
// The status block

// Answers Exit as the operator window does; everything else is nothing here.
int exit_only(window_handle w, unsigned msg, std::uintptr_t wparam, std::intptr_t)
{
    if (msg == wm_command && wparam == IDC_EXIT)
        console_front_end.end_dialog(w, 0);
    return 1;
}

// Runs the console's dialog with lines as its standard input, then during (as
// the relay thread would), and gives what standard error held once the last
// status block was written.
std::string run_with_input(
    console_lines* t, const std::string& lines, const std::function<void()>& during = [] {})
{
    int in[2];
    if (pipe2(in, O_CLOEXEC) < 0)
        return "";
    int saved = dup(0);
    dup2(in[0], 0);
    close(in[0]);
    std::thread dialog([] { console_front_end.run_dialog(exit_only); });
    (void)!write(in[1], lines.data(), lines.size());
    during();
    std::string got = t->take_until(" failure lines\n", 3000);
    (void)!write(in[1], "exit\n", 5);
    dialog.join();
    close(in[1]);
    dup2(saved, 0);
    close(saved);
    return got + t->take();
}

TEST_F(console_lines, status_writes_fields_buttons_priority_lines_left_out_and_the_listed_players)
{
    clock_hold(1000);
    console_front_end.set_text(nullptr, IDC_INTERNAL_ADDRESS, "127.0.2.20:27016");
    console_front_end.set_text(nullptr, IDC_STATUS, "Run it.");
    console_front_end.enable(nullptr, IDC_START, false);
    console_front_end.enable(nullptr, IDC_STOP, true);
    console_front_end.show_priority(nullptr, -20);
    // Two lines of each kind in one second: one is written, one left out;
    // three no-entries lines in all.
    std::string lines = standard_output_of([] {
        diag_write_limited(no_entries_lines, "no entries");
        diag_write_limited(no_entries_lines, "no entries");
        diag_write_limited(not_from_server_lines, "stranger\r\n");
        diag_write_limited(not_from_server_lines, "stranger\r\n");
        clock_hold(1001);
        diag_write_limited(no_entries_lines, "no entries");
        diag_write_limited(no_entries_lines, "no entries");
    });
    EXPECT_EQ(lines, "no entriesstranger\r\nno entries");  // not the journal: exact bytes
    // The failure lines, written by the relay through the front-end: a gone
    // line left out and the back line after it, and a take's error left out.
    EXPECT_TRUE(diag_line_allowed(player_failed_lines, clock_seconds()));
    EXPECT_FALSE(diag_line_allowed(player_failed_lines, clock_seconds()));
    diag_leave_out(player_failed_lines);
    EXPECT_TRUE(diag_line_allowed(take_failed_lines, clock_seconds()));
    EXPECT_FALSE(diag_line_allowed(take_failed_lines, clock_seconds()));

    player_figures first{};
    first.taken_time = 940;
    first.in = 120;
    first.out = 4000000000u;
    player_figures third{};
    third.taken_time = 2147483647 - 4;  // taken just before the clock's 32 bits wrapped
    console_front_end.player_taken(nullptr, 2, "Player: 203.0.113.9:5 via 127.0.2.20:27102", &third);
    console_front_end.player_taken(nullptr, 0, "Player: 203.0.113.7:27005 via 127.0.2.20:27100", &first);
    console_front_end.player_taken(nullptr, 3, "Player: 203.0.113.10:1 via 127.0.2.20:27103", &first);
    console_front_end.player_gone(nullptr, 3, "Player gone: 203.0.113.10:1 via 127.0.2.20:27103, silent 61 s");
    take();
    // Back on its own port, its line left out: listed all the same, and no line.
    console_front_end.player_listed(nullptr, 1, "Player back: 203.0.113.8:27005 via 127.0.2.20:27101", nullptr);
    EXPECT_EQ(take(), "");

    // The relay's callers' figures since the process started.
    caller_counts counts{};
    counts.now = 3;
    counts.taken = 5000000000u;  // past 32 bits
    counts.taken_over = 12;
    counts.refused = 7;
    counts.confirmed = 9;  // for the metrics alone
    console_callers = &counts;
    first.in = 121;  // the figures as they are when status is asked
    first.taken_time = 2147483647 - 55;
    console_front_end.server_heard(nullptr, true, 2147483647 - 2);  // its age is counted across the wrap too
    clock_hold(-2147483647 - 1 + 5);
    std::string got = run_with_input(this, "status\n");
    const std::string block = "Internal Address: 127.0.2.20:27016\n"
                              "External Address: 0.0.0.0:0\n"
                              "HLDS running? No\n"
                              "Server public? No\n"
                              "Active clients: 0\n"
                              "Status: Run it.\n"
                              "Start: disabled\n"
                              "Stop: enabled\n"
                              "Priority: nice -20\n"
                              "Left out: 2 no-entries lines, 1 not-from-server lines, 3 failure lines\n"
                              "Callers: 3 now, 5000000000 taken, 12 taken over, 7 refused\n"
                              "Game server heard: 8 s ago\n"
                              "Listed: 203.0.113.7:27005 via 127.0.2.20:27100, after 61 s, 121 in, 4000000000 out\n"
                              "Listed: 203.0.113.8:27005 via 127.0.2.20:27101, after 0 s, 0 in, 0 out\n"
                              "Listed: 203.0.113.9:5 via 127.0.2.20:27102, after 10 s, 0 in, 0 out\n";
    EXPECT_EQ(got, block);
    console_callers = nullptr;
    for (size_t at = 0; at < got.size(); at = got.find('\n', at) + 1)
        EXPECT_NE(got.compare(at, 6, "Player"), 0) << "a line of the block starts with Player: " << got.substr(at);
}

// A status at the very start, before the first run has set the fields and
// buttons, waits for them rather than write the template's placeholders
// (0.0.0.0:0, Start and Stop both enabled); a set-up that fails, with its box,
// sets them too (both buttons stay enabled then).
struct first_status_case {
    const char* name;
    bool set_up_fails;
    const char* buttons;  // the block's button lines
};

struct first_status : console_lines, ::testing::WithParamInterface<first_status_case> {};

TEST_P(first_status, waits_for_the_first_runs_fields)
{
    const first_status_case& c = GetParam();
    std::string early;
    std::string got = run_with_input(this, "status\n", [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        early = take();
        console_front_end.set_text(nullptr, IDC_EXTERNAL_ADDRESS, "127.0.2.21:27015");
        console_front_end.set_text(nullptr, IDC_INTERNAL_ADDRESS, "127.0.2.21:27016");
        console_front_end.set_text(nullptr, IDC_STATUS, "Run it.");
        if (c.set_up_fails) {
            console_front_end.message_box(nullptr, "init_external_socket: bind: 98\r\n", error_caption, 0);
        } else {
            console_front_end.enable(nullptr, IDC_START, false);
            console_front_end.enable(nullptr, IDC_STOP, true);
        }
    });
    EXPECT_EQ(early, "") << "status written before the fields were set";
    std::string fields = "Internal Address: 127.0.2.21:27016\n"
                         "External Address: 127.0.2.21:27015\n"
                         "HLDS running? No\n"
                         "Server public? No\n"
                         "Active clients: 0\n"
                         "Status: Run it.\n" +
                         std::string(c.buttons) + "Priority: nice ";
    EXPECT_NE(got.find(fields), std::string::npos) << got;
    EXPECT_EQ(got.find("0.0.0.0:0"), std::string::npos) << got;
    EXPECT_EQ(count_of(got, "Left out: "), 1u) << got;
}

INSTANTIATE_TEST_SUITE_P(console_lines, first_status,
                         ::testing::Values(first_status_case{"set_up", false, "Start: disabled\nStop: enabled\n"},
                                           first_status_case{"set_up_failed", true, "Start: enabled\nStop: enabled\n"}),
                         [](const ::testing::TestParamInfo<first_status_case>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The priority

TEST_F(console_lines, a_refused_minus_20_is_told_once_and_status_shows_the_nice_value)
{
    console_front_end.enable(nullptr, IDC_STOP, true);  // the run has set up
    take();
    console_front_end.show_priority(nullptr, -20);
    EXPECT_EQ(take(), "");
    console_front_end.show_priority(nullptr, -5);
    EXPECT_EQ(take(), "Priority: nice -5 (-20 was refused)\n");
    console_front_end.show_priority(nullptr, -5);  // the next run
    console_front_end.show_priority(nullptr, 0);
    EXPECT_EQ(take(), "");
    std::string got = run_with_input(this, "status\n");
    EXPECT_NE(got.find("\nPriority: nice 0\nLeft out: "), std::string::npos) << got;
}

// ---------------------------------------------------------------------------
// Socket errors in plain words

struct error_case {
    failed_call call;
    const char* box;  // the error box's text
    const char* ip;   // null: no address
    std::uint16_t port;
    int error;
    const char* line;
};

TEST_F(console_lines, an_error_box_is_followed_by_its_cause_in_plain_words)
{
    const error_case cases[] = {
        {failed_call::socket, "init_external_socket: bind: 98\r\n", "127.0.2.21", 27015, EADDRINUSE,
         "Cause: 127.0.2.21:27015 is in use by another program.\n"},
        {failed_call::socket, "init_external_socket: bind: 99\r\n", "192.0.2.1", 27015, EADDRNOTAVAIL,
         "Cause: 192.0.2.1 is not an address of this host, so port 27015 cannot be bound on it.\n"},
        {failed_call::socket, "init_external_socket: bind: 13\r\n", "127.0.2.21", 80, EACCES,
         "Cause: port 80 of 127.0.2.21 is below 1024, and this program lacks the capability to bind it "
         "(CAP_NET_BIND_SERVICE).\n"},
        // Above 1024 the capability is not what is missing: the host's words.
        {failed_call::socket, "init_external_socket: bind: 13\r\n", "127.0.2.21", 27015, EACCES,
         "Cause: error 13 for 127.0.2.21:27015: Permission denied.\n"},
        {failed_call::socket, "init_external_socket: socket:: 24\r\n", "127.0.2.21", 27100, EMFILE,
         "Cause: too many open files: no socket for 127.0.2.21:27100 (the process's limit, RLIMIT_NOFILE, is "
         "reached).\n"},
        // The wait's own descriptor, at set-up (with the address of the socket
        // it was to watch, which was made) or in a pass.
        {failed_call::wait, "main_loop: select: 24\r\n", "127.0.2.21", 27015, EMFILE,
         "Cause: too many open files: no descriptor left for the relay's wait (the process's limit, RLIMIT_NOFILE, "
         "is reached).\n"},
        {failed_call::wait, "main_loop: select: 24\r\n", nullptr, 0, EMFILE,
         "Cause: too many open files: no descriptor left for the relay's wait (the process's limit, RLIMIT_NOFILE, "
         "is reached).\n"},
        {failed_call::lookup, "get_my_ip: gethostbyname: 24\r\n", nullptr, 0, EMFILE,
         "Cause: too many open files (the process's limit, RLIMIT_NOFILE, is reached).\n"},
        {failed_call::wait, "main_loop: select: 12\r\n", nullptr, 0, ENOMEM,
         "Cause: error 12: Cannot allocate memory.\n"},
        // The lookup's numbers are its own: 2 is a name without an address, not a missing file.
        {failed_call::lookup, "get_my_ip: gethostbyname: 2\r\n", nullptr, 0, ENOENT,
         "Cause: this host's name has no IPv4 address, in /etc/hosts or at the name server.\n"},
        {failed_call::lookup, "get_my_ip: gethostbyname: 110\r\n", nullptr, 0, ETIMEDOUT,
         "Cause: the name server gave no answer within 5 s.\n"},
        {failed_call::socket, "init_external_socket: bind: 2\r\n", "127.0.2.21", 27015, ENOENT,
         "Cause: error 2 for 127.0.2.21:27015: No such file or directory.\n"},
    };
    for (const error_case& c : cases) {
        ipv4_address where = c.ip != nullptr ? address(c.ip, c.port) : ipv4_address{};
        console_front_end.message_box(nullptr, c.box, error_caption, box_error_icon);
        console_front_end.explain_error(nullptr, c.call, c.ip != nullptr ? &where : nullptr, c.error);
        std::string box = c.box;
        EXPECT_EQ(take(), "Error: " + box.substr(0, box.size() - 2) + "\n" + c.line);
    }
}

// ---------------------------------------------------------------------------
// Two threads

// The relay thread and the announcement thread write at once: every line
// stays whole and each field's repeats are still judged right. (The threads
// suite runs this under ThreadSanitizer too.)
TEST_F(console_lines, lines_from_two_threads_at_once_stay_whole)
{
    constexpr int rounds = 300;
    const std::string player = "Player: 192.0.2.1:27005 via 127.0.0.1:27100";
    const std::string cause = "master server 192.0.2.9:30483: refused";
    std::atomic<int> running{2};
    std::thread relay([&] {
        for (int i = 1; i <= rounds; i++) {
            console_front_end.set_number(nullptr, IDC_ACTIVE_CLIENTS, static_cast<unsigned>(i));
            console_front_end.player_taken(nullptr, 0, player.c_str(), nullptr);
        }
        running--;
    });
    std::thread announcement([&] {
        for (int i = 1; i <= rounds; i++) {
            console_front_end.set_text(nullptr, IDC_SERVER_PUBLIC, i % 2 ? "No" : "Yes");
            console_front_end.set_text(nullptr, IDC_SERVER_PUBLIC, i % 2 ? "No" : "Yes");  // a repeat: left out
            console_front_end.tell_cause(nullptr, cause.c_str());
        }
        running--;
    });
    std::string all;
    while (running.load() > 0)
        all += take_until("\n", 10);
    relay.join();
    announcement.join();
    all += take();

    int clients = 0, players = 0, outcomes = 0, causes = 0;
    std::size_t at = 0;
    for (std::size_t nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = all.substr(at, nl - at);
        if (line == "Active clients: " + std::to_string(clients + 1))
            clients++;
        else if (line == player)
            players++;
        else if (line == (outcomes % 2 ? "Server public? Yes" : "Server public? No"))
            outcomes++;
        else if (line == cause_prefix + cause)
            causes++;
        else
            ADD_FAILURE() << "a line cut or out of its order: " << line;
    }
    EXPECT_EQ(at, all.size()) << "a line without its end";
    EXPECT_EQ(clients, rounds);
    EXPECT_EQ(players, rounds);
    EXPECT_EQ(outcomes, rounds);
    EXPECT_EQ(causes, rounds);
}

}  // namespace
