// build/mervyx's console as a script or a service manager meets it: the
// commands and their answers, SIGHUP, the end of input, the player lines,
// sd_notify, the journal's lines and a start with standard streams closed,
// the priority, the outsiders' lines left out and the causes of socket errors.
// Each case has its own loopback address in 127.0.0.150-169 or 127.0.2.1-254.
#include "front_end/console/terminal.h"
#include "common/line_prefixes.h"
#include "relay/entries.h"
#include "relay/forward.h"
#include "tests/peers/tcp_peer.h"
#include "tests/support/process.h"
#include "tests/support/relay_case.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <linux/capability.h>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <thread>

namespace {

const std::string hint_line = std::string(commands_text) + "\n";
const std::string no_callers = "0 now, 0 taken, 0 taken over, 0 refused";

struct console_e2e : relay_case {
    std::vector<int> players;

    // Starts the relay on 127.0.0.<n> in front of a stand-in and waits until
    // the run has bound its external socket and is past its set-up, whose end
    // would forget a stop given before it.
    void start(int n, const start_options& options = {}) { start_at(loopback(n), options); }
    void start_at(const std::string& address, const start_options& options = {})
    {
        start_relay_at(address, {.options = options});
        ASSERT_TRUE(wait_err_line(&relay, "HLDS running? No", 3000)) << relay.err;
        pump(&relay, 100);
    }
    void TearDown() override
    {
        end_relay();
        for (int p : players)
            fd_close(p);
    }
    // A new player's datagram through the relay to the stand-in, whose in-game
    // answer makes the entry a player's and reaches the player: the player's port.
    int arrive()
    {
        int p = udp_open(ip, 0);
        players.push_back(p);
        EXPECT_EQ(udp_send(p, "join", ip, 27015), 4);
        std::string got;
        peer_address from;
        EXPECT_TRUE(udp_recv_skipping_query(server, &got, &from, 3000));
        EXPECT_EQ(udp_send(server, "in game", ip, from.port), 7);
        EXPECT_TRUE(udp_recv(p, &got, &from, 3000));
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(p, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    // Waits up to ms until standard error holds text at or after offset from.
    bool wait_err_text(const std::string& text, size_t from, int ms)
    {
        for (int waited = 0; relay.err.find(text, from) == std::string::npos; waited += 50) {
            if (waited >= ms)
                return false;
            pump(&relay, 50);
        }
        return true;
    }
    bool alive() { return wait_exit(&relay, 0) == -1 && relay.pid > 0; }
    std::string player_line(int player_port, int internal_port)
    {
        return player_taken_prefix + ip + ":" + std::to_string(player_port) + " via " + ip + ":" +
               std::to_string(internal_port) + "\n";
    }
    // What status writes for a run in its loop, before the players.
    std::string running_fields(const std::string& clients, const std::string& callers = no_callers,
                               const std::string& heard = "never")
    {
        return "Internal Address: " + ip + ":27016\nExternal Address: " + ip +
               ":27015\nHLDS running? No\nServer public? N/A\nActive clients: " + clients +
               "\nStatus: Run hl.exe or hlds.exe with \"-port 27016\".\nStart: disabled\nStop: enabled\n" +
               status_tail(callers, heard);
    }
    // The relay thread's nice value as the program told it: -20 unless it
    // wrote that -20 was refused, which a run does before it binds.
    std::string priority()
    {
        const std::string mark = "Priority: nice ";
        size_t at = relay.err.find(mark);
        if (at == std::string::npos)
            return "-20";
        at += mark.size();
        return relay.err.substr(at, relay.err.find_first_of(" \n", at) - at);
    }
    // The status block's lines after the buttons, before the players; heard
    // is the game server's line ("never": it has sent nothing).
    std::string status_tail(const std::string& callers = no_callers, const std::string& heard = "never")
    {
        return "Priority: nice " + priority() +
               "\nLeft out: 0 no-entries lines, 0 not-from-server lines, 0 failure lines\nCallers: " + callers +
               "\nGame server heard: " + heard + "\n";
    }
    // A status block's line for a listed player, as a pattern: the figures
    // are the relay's to count.
    std::string listed_pattern(int player_port, int internal_port)
    {
        std::string dotted = std::regex_replace(ip, std::regex("\\."), "\\.");
        return listed_prefix + dotted + ":" + std::to_string(player_port) + " via " + dotted + ":" +
               std::to_string(internal_port) + ", after [0-9]+ s, [0-9]+ in, [0-9]+ out\n";
    }
    // Waits up to ms until standard error holds, at or after from, text that
    // matches pattern.
    bool wait_err_match(const std::string& pattern, size_t from, int ms)
    {
        std::regex re(pattern);
        for (int waited = 0; !std::regex_search(relay.err.substr(from), re); waited += 50) {
            if (waited >= ms)
                return false;
            pump(&relay, 50);
        }
        return true;
    }
};

std::string quoted(const std::string& text) { return std::regex_replace(text, std::regex("[.?*+()\\[\\]]"), "\\$&"); }

// A block's text as a pattern, the game server heard some seconds ago where
// it holds heard_any.
const std::string heard_any = "@";
std::string quoted_heard(const std::string& text)
{
    return std::regex_replace(quoted(text), std::regex(heard_any), "[0-9]+ s ago");
}

// ---------------------------------------------------------------------------
// Commands

TEST_F(console_e2e, status_writes_the_fields_in_window_order_then_every_player)
{
    start(155);
    size_t at = relay.err.size();
    send_command(&relay, "status");
    EXPECT_TRUE(wait_err_text(running_fields("0"), at, 3000)) << relay.err.substr(at);
    at = relay.err.size();
    send_command(&relay, "stats");
    EXPECT_TRUE(wait_err_text(hint_line, at, 3000)) << relay.err.substr(at);

    int first = arrive();
    ASSERT_TRUE(wait_err_line(&relay, "Active clients: 1", 4000)) << relay.err;
    at = relay.err.size();
    ASSERT_TRUE(signal_relay(&relay, SIGHUP));  // as status, and it ends nothing
    EXPECT_TRUE(wait_err_match(quoted_heard(running_fields("1", "0 now, 1 taken, 0 taken over, 0 refused", heard_any)) +
                                   listed_pattern(first, 27100),
                               at, 3000))
        << relay.err.substr(at);
    ASSERT_TRUE(alive());

    std::string all = listed_pattern(first, 27100);
    for (int i = 1; i < 64; i++)
        all += listed_pattern(arrive(), 27100 + i);
    ASSERT_TRUE(wait_err_line(&relay, "Active clients: 64", 4000)) << relay.err;
    at = relay.err.size();
    send_command(&relay, "status");
    EXPECT_TRUE(wait_err_match(
        quoted_heard(running_fields("64", "0 now, 64 taken, 0 taken over, 0 refused", heard_any)) + all, at, 3000))
        << relay.err.substr(at);
    // A listing is no take: no line of the block starts with "Player".
    EXPECT_EQ(relay.err.find("\nPlayer", at), std::string::npos) << relay.err.substr(at);
    EXPECT_TRUE(alive());

    // A run's end lets its players go without lines, and status lists none.
    send_command(&relay, "stop");
    ASSERT_TRUE(wait_err_line(&relay, "HLDS running? N/A", 5000)) << relay.err;
    at = relay.err.size();
    send_command(&relay, "status");
    std::string stopped = "Internal Address: " + ip + ":27016\nExternal Address: " + ip +
                          ":27015\nHLDS running? N/A\nServer public? N/A\nActive clients: 64\n"
                          "Status: Run hl.exe or hlds.exe with \"-port 27016\".\nStart: enabled\nStop: disabled\n" +
                          status_tail("0 now, 64 taken, 0 taken over, 0 refused", heard_any);
    ASSERT_TRUE(wait_err_match(quoted_heard(stopped), at, 3000)) << relay.err.substr(at);
    pump(&relay, 200);
    EXPECT_EQ(relay.err.find(player_taken_prefix, at), std::string::npos) << relay.err.substr(at);
    EXPECT_EQ(relay.err.find("Player gone"), std::string::npos);
    EXPECT_EQ(relay.out, "");  // the player lines never reach standard output
}

// A status already waiting on standard input when the program starts is
// answered once the first run has set its fields and buttons: never with the
// window template's placeholders.
TEST_F(console_e2e, a_status_at_the_very_start_writes_the_first_runs_fields)
{
    start_relay_at("127.0.2.60", {.until = nullptr});
    send_command(&relay, "status");
    ASSERT_TRUE(wait_err_text(" failure lines\n", 0, 5000)) << relay.err;
    EXPECT_NE(relay.err.find(running_fields("0")), std::string::npos) << relay.err;
    EXPECT_EQ(count_of(relay.err, "Left out: "), 1u) << relay.err;
    EXPECT_EQ(relay.err.find("0.0.0.0:0"), std::string::npos) << relay.err;
}

// `stop` and `start` written together: the start comes while Start is still
// disabled, gives no command, and says so; a script waits for Start: enabled.
TEST_F(console_e2e, a_command_for_a_disabled_button_answers_with_its_state)
{
    start(156);
    send_command(&relay, "stop\nstart");
    EXPECT_TRUE(wait_err_line(&relay, "Start: disabled", 1000)) << relay.err;
    ASSERT_TRUE(wait_err_line(&relay, "Start: enabled", 4500)) << relay.err;
    ASSERT_TRUE(wait_err_line(&relay, "Stop: disabled", 500)) << relay.err;
    send_command(&relay, "stop");
    EXPECT_TRUE(wait_err_line(&relay, "Stop: disabled", 1000)) << relay.err;
    send_command(&relay, "start");
    EXPECT_TRUE(wait_err_line(&relay, "Start: disabled", 3000)) << relay.err;
    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv(server, &got, &from, 3000));  // the first run's query
    ASSERT_TRUE(udp_recv(server, &got, &from, 3000)) << "the second start gave no run";
    EXPECT_EQ(got, game_server_query());
}

// ---------------------------------------------------------------------------
// The end of standard input

struct ended_input_case {
    const char* name;
    int n;             // 127.0.0.<n>
    bool held_port;    // another program holds the external port: the set-up fails
    bool empty_input;  // /dev/null from the first moment
    bool stop;         // `stop` first
    bool wait_end;     // the run has ended (or failed) before the input ends
    int code;
};

void PrintTo(const ended_input_case& c, std::ostream* os) { *os << c.name; }

class ended_input : public console_e2e, public ::testing::WithParamInterface<ended_input_case> {};

TEST_P(ended_input, with_no_run_active_ends_the_program)
{
    const ended_input_case& c = GetParam();
    int holder = c.held_port ? udp_open(loopback(c.n), 27015) : -1;
    start_options options;
    options.empty_input = c.empty_input;
    start_relay_at(loopback(c.n), {.options = options, .until = nullptr});
    if (c.held_port) {
        ASSERT_TRUE(wait_err_line(&relay, "Error: init_external_socket: bind: 98", 3000)) << relay.err;
    } else {
        // Past the set-up, whose end would forget a stop given before it.
        ASSERT_TRUE(wait_err_line(&relay, "HLDS running? No", 3000)) << relay.err;
        pump(&relay, 200);
    }
    if (c.stop)
        send_command(&relay, "stop");
    if (c.wait_end) {
        if (c.stop) {
            ASSERT_TRUE(wait_err_line(&relay, "HLDS running? N/A", 4500)) << relay.err;
        }
        pump(&relay, 300);
        EXPECT_TRUE(alive()) << "ended before its input did";
    }
    close(relay.in_fd);
    relay.in_fd = -1;
    // A run ends within a pass of at most 3 seconds.
    EXPECT_EQ(wait_exit(&relay, 4500), c.code) << relay.err;
    fd_close(holder);
}

INSTANTIATE_TEST_SUITE_P(cases, ended_input,
                         ::testing::Values(ended_input_case{"failed_set_up_and_empty_input", 150, true, true, false,
                                                            false, 1},
                                           ended_input_case{"failed_set_up_then_end", 151, true, false, false, true, 1},
                                           ended_input_case{"stop_then_end", 152, false, false, true, false, 0},
                                           ended_input_case{"stopped_then_end", 153, false, false, true, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A service's input is /dev/null from its first moment: the run is still
// setting up then, which counts as active, and it relays on.
TEST_F(console_e2e, empty_input_from_the_start_keeps_the_run_relaying)
{
    start_options options;
    options.empty_input = true;
    start(154, options);
    pump(&relay, 500);
    ASSERT_TRUE(alive()) << relay.err;
    arrive();
    ASSERT_TRUE(signal_relay(&relay, SIGTERM));
    EXPECT_EQ(wait_exit(&relay, 3000), 0);
}

// ---------------------------------------------------------------------------
// Player lines through the real program

TEST_F(console_e2e, a_player_line_when_an_entry_is_taken_and_none_per_datagram)
{
    start(157);
    int port = arrive();
    ASSERT_TRUE(wait_err_text(player_line(port, 27100), 0, 3000)) << relay.err;
    for (int i = 0; i < 20; i++) {
        udp_send(players[0], "more", ip, 27015);
        udp_send(server, "back", ip, 27100);
    }
    std::string got;
    peer_address from;
    for (int i = 0; i < 20; i++)
        udp_recv(players[0], &got, &from, 1000);
    pump(&relay, 200);
    size_t first = relay.err.find(player_taken_prefix);
    EXPECT_EQ(relay.err.find("Player", first + 1), std::string::npos) << relay.err;
    EXPECT_EQ(relay.out, "");
}

// ---------------------------------------------------------------------------
// systemd

// Datagrams on a unix socket of the test's own, as systemd's notify socket.
struct notify_socket {
    int fd = -1;
    std::vector<std::string> got;
    explicit notify_socket(const std::string& path)
    {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        unlink(path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
            close(fd);
            fd = -1;
        }
    }
    ~notify_socket()
    {
        if (fd >= 0)
            close(fd);
    }
    // Waits up to ms for the message want, keeping all that come before it.
    bool wait_for(const std::string& want, int ms)
    {
        for (int waited = 0; waited <= ms; waited += 50) {
            pollfd p{fd, POLLIN, 0};
            while (poll(&p, 1, 50) == 1) {
                char buf[2048];
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got.emplace_back(buf, static_cast<size_t>(n));
                if (got.back() == want)
                    return true;
            }
        }
        return false;
    }
    // Reads what has come. The relay stores its sockets here (FDSTORE=1),
    // and a socket sent stays open, its port bound, until its message is
    // read, as it stays with systemd until systemd takes the removal: a case
    // that stops and starts a run reads first, as systemd reads at once.
    void take_waiting() { wait_for("", 0); }
    int count(const std::string& want) { return static_cast<int>(std::count(got.begin(), got.end(), want)); }
    std::string all()
    {
        std::string text;
        for (const std::string& g : got)
            text += g + "\n";
        return text;
    }
};

// Starts the relay on t's ip, with a stand-in, as a service manager that
// listens at notify's path starts it, until READY=1 comes.
void start_notified(console_e2e* t, notify_socket* notify, const std::string& path)
{
    start_options options;
    options.env = {"NOTIFY_SOCKET=" + path};
    t->start_relay_at(t->ip, {.options = options, .until = nullptr});
    ASSERT_TRUE(notify->wait_for("READY=1", 5000)) << t->relay.err;
}

TEST_F(console_e2e, sd_notify_ready_after_the_bind_status_on_a_change_and_the_watchdog_while_relaying)
{
    ip = "127.0.0.159";
    std::string path = make_test_dir("notify_159") + "/notify";  // a unix socket's path is short
    notify_socket notify(path);
    ASSERT_GE(notify.fd, 0);
    ASSERT_NO_FATAL_FAILURE(start_notified(this, &notify, path));
    int probe = udp_open(ip, 27015);
    EXPECT_LT(probe, 0) << "READY=1 before the external socket was bound";
    fd_close(probe);
    std::string fields = "Internal Address: " + ip + ":27016, External Address: " + ip +
                         ":27015, HLDS running? No, Server public? N/A, Active clients: ";
    pump(&relay, 100);
    std::string status_text = ", Status: Run hl.exe or hlds.exe with \"-port 27016\"., Priority: nice " + priority() +
                              ", Game server heard: never";
    // The run's texts came before the bind, each a change of its own.
    EXPECT_EQ(notify.count("STATUS=" + fields + "0" + status_text), 1) << notify.all();

    arrive();
    EXPECT_TRUE(notify.wait_for("STATUS=" + fields + "1" + status_text, 4000)) << notify.all();
    // Passes come at least every 3 seconds; the word goes out at most once a second.
    notify.got.clear();
    EXPECT_TRUE(notify.wait_for("WATCHDOG=1", 4000));
    EXPECT_TRUE(notify.wait_for("WATCHDOG=1", 4000));
    EXPECT_EQ(notify.count("READY=1"), 0) << "READY=1 twice";
}

// The game server's last datagram in STATUS= and the block: refreshed by the
// passes while its age grows, so a quiet game server shows within seconds.
TEST_F(console_e2e, status_tells_when_the_game_server_was_last_heard_and_its_age_grows_while_it_is_quiet)
{
    ip = "127.0.2.200";
    std::string path = make_test_dir("notify_200") + "/notify";
    notify_socket notify(path);
    ASSERT_GE(notify.fd, 0);
    ASSERT_NO_FATAL_FAILURE(start_notified(this, &notify, path));
    ASSERT_EQ(udp_send(server, "I", ip, 27015), 1);  // the watch's answer
    ASSERT_TRUE(wait_err_line(&relay, "HLDS running? Yes", 3000)) << relay.err;
    // A STATUS= of the fields and the priority that tells an age of at least
    // min seconds, within ms.
    std::string fields = "STATUS=Internal Address: " + ip + ":27016, External Address: " + ip +
                         ":27015, HLDS running? Yes, Server public? ";
    std::regex end(", Priority: nice " + priority() + ", Game server heard: ([0-9]+) s ago$");
    auto told = [&](int min, int ms) {
        for (int waited = 0; waited <= ms; waited += 100) {
            notify.wait_for("", 100);
            std::smatch m;
            for (const std::string& message : notify.got)
                if (message.rfind(fields, 0) == 0 && std::regex_search(message, m, end) && std::stoi(m[1]) >= min)
                    return true;
        }
        return false;
    };
    EXPECT_TRUE(told(0, 4000)) << notify.all();
    // Quiet from now on: the passes (3 s apart at most) tell its age as it grows.
    EXPECT_TRUE(told(2, 6000)) << notify.all();
    EXPECT_TRUE(told(5, 6000)) << notify.all();
    size_t at = request_status(&relay, 3000);
    ASSERT_NE(at, std::string::npos) << relay.err;
    pump(&relay, 200);
    EXPECT_TRUE(std::regex_search(relay.err.substr(at), std::regex("\nGame server heard: [5-9] s ago\n")))
        << relay.err.substr(at);
}

// ---------------------------------------------------------------------------
// The journal

// On standard output that is the journal a diagnostic line loses its CR, and
// the no-entries text, which has no line end of its own, gets a line feed
// (the next line would join its entry there); elsewhere their bytes stay.
const std::string not_from_server(not_from_server_text, std::strlen(not_from_server_text) - 2);  // without CR LF

void a_stranger_sends_to_an_internal_port(console_e2e& t)
{
    t.arrive();
    int stranger = udp_open(t.ip, 0);
    t.players.push_back(stranger);
    udp_send(stranger, "spoof", t.ip, 27100);
    EXPECT_TRUE(wait_out_text(&t.relay, not_from_server, 3000));
}

void a_65th_player_arrives(console_e2e& t)
{
    for (int i = 0; i < 64; i++)
        t.arrive();
    int late = udp_open(t.ip, 0);
    t.players.push_back(late);
    udp_send(late, "join", t.ip, 27015);
    // A datagram of a player behind it on the same socket: the late one is handled.
    ASSERT_EQ(relay_to_server(t.players[0], t.server, t.ip, "after"), 27100);
}

struct journal_case {
    const char* name;
    const char* ip;
    void (*cause)(console_e2e& t);  // what makes the program write the line
    std::string line;               // the line without its end
    int journal_stream;             // the standard stream that JOURNAL_STREAM names (0: neither output)
    const char* line_end;
};

void PrintTo(const journal_case& c, std::ostream* os) { *os << c.name; }

class journal : public console_e2e, public ::testing::WithParamInterface<journal_case> {};

TEST_P(journal, a_diagnostic_line_ends_with_lf_only_on_the_journal)
{
    const journal_case& c = GetParam();
    start_options options;
    options.journal_stream = c.journal_stream;
    start_at(c.ip, options);
    ASSERT_NO_FATAL_FAILURE(c.cause(*this));
    pump(&relay, 200);
    EXPECT_EQ(relay.out, c.line + c.line_end);
}

INSTANTIATE_TEST_SUITE_P(
    cases, journal,
    ::testing::Values(
        journal_case{"not_from_server_on_standard_output", "127.0.0.160", a_stranger_sends_to_an_internal_port,
                     not_from_server, 1, "\n"},
        // Standard output is a file then: its bytes stay exact.
        journal_case{"not_from_server_on_standard_error", "127.0.0.161", a_stranger_sends_to_an_internal_port,
                     not_from_server, 2, "\r\n"},
        journal_case{"not_from_server_on_another_stream", "127.0.0.168", a_stranger_sends_to_an_internal_port,
                     not_from_server, 0, "\r\n"},
        journal_case{"no_entries_on_standard_output", "127.0.2.2", a_65th_player_arrives, no_entries_left_text, 1,
                     "\n"},
        journal_case{"no_entries_on_standard_error", "127.0.2.3", a_65th_player_arrives, no_entries_left_text, 2, ""},
        journal_case{"no_entries_on_another_stream", "127.0.2.4", a_65th_player_arrives, no_entries_left_text, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Lines that outsiders cause

// "Left out: <a> no-entries lines, <b> not-from-server lines, <c> failure lines" of the last status block.
bool left_out(const std::string& err, unsigned long long* a, unsigned long long* b, unsigned long long* c)
{
    size_t at = err.rfind("Left out: ");
    return at != std::string::npos &&
           std::sscanf(err.c_str() + at,
                       "Left out: %llu no-entries lines, %llu not-from-server lines, %llu failure lines", a, b, c) == 3;
}

// "Callers: <n> now, <t> taken, <g> taken over, <r> refused" of the last status block.
bool callers_line(const std::string& err, unsigned long long (&figures)[4])
{
    size_t at = err.rfind("\nCallers: ");
    return at != std::string::npos &&
           std::sscanf(err.c_str() + at, "\nCallers: %llu now, %llu taken, %llu taken over, %llu refused", &figures[0],
                       &figures[1], &figures[2], &figures[3]) == 4;
}

TEST_F(console_e2e, a_flood_from_a_65th_sender_and_a_stranger_writes_few_lines_and_status_counts_the_rest)
{
    start_at("127.0.2.1");
    for (int i = 0; i < 64; i++)
        arrive();
    int late = udp_open(ip, 0);
    int stranger = udp_open(ip, 0);
    players.push_back(late);
    players.push_back(stranger);
    // Each socket's queue holds a flood of this size whole.
    const unsigned long long flood = 100;
    auto began = std::chrono::steady_clock::now();
    for (unsigned long long i = 0; i < flood; i++) {
        udp_send(late, "join", ip, 27015);
        udp_send(stranger, "spoof", ip, 27100);
    }
    // Later datagrams on the same two sockets: once they are through, the
    // relay has handled every datagram of the flood.
    ASSERT_EQ(relay_to_server(players[0], server, ip, "after"), 27100);
    ASSERT_EQ(udp_send(server, "back", ip, 27100), 4);
    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv(players[0], &got, &from, 3000));
    ASSERT_EQ(got, "back");
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();

    size_t at = relay.err.size();
    send_command(&relay, "status");
    ASSERT_TRUE(wait_err_text(" failure lines\n", at, 3000)) << relay.err.substr(at);
    unsigned long long no_entries = 0, not_from_server = 0, failures = 0;
    ASSERT_TRUE(left_out(relay.err, &no_entries, &not_from_server, &failures)) << relay.err.substr(at);
    size_t written_no_entries = count_of(relay.out, no_entries_left_text);
    size_t written_not_from_server = count_of(relay.out, not_from_server_text);
    // Each kind: at most one line in each second of the flood, the rest counted.
    EXPECT_GE(written_no_entries, 1u);
    EXPECT_LE(written_no_entries, static_cast<size_t>(seconds) + 2) << relay.out;
    EXPECT_EQ(written_no_entries + no_entries, flood);
    EXPECT_GE(written_not_from_server, 1u);
    EXPECT_LE(written_not_from_server, static_cast<size_t>(seconds) + 2) << relay.out;
    EXPECT_EQ(written_not_from_server + not_from_server, flood);
    EXPECT_EQ(failures, 0u);
    EXPECT_TRUE(alive());
}

// The open files run out while 200 strangers arrive: a take whose socket
// cannot be made writes its error and cause lines at most once a second, and
// status counts the rest. Every stranger took an entry or failed to.
TEST_F(console_e2e, strangers_past_the_open_files_limit_write_the_error_at_most_once_a_second)
{
    start_options options;
    options.limits = {{RLIMIT_NOFILE, 12}};
    start_at("127.0.2.30", options);
    int first = arrive();
    const unsigned long long strangers = 200;
    auto began = std::chrono::steady_clock::now();
    for (unsigned long long i = 0; i < strangers; i++) {
        int p = udp_open(ip, 0);
        players.push_back(p);
        udp_send(p, "join", ip, 27015);
    }
    // The first player's next datagram comes after every stranger's; the
    // game server also gets those of the strangers that took an entry.
    ASSERT_EQ(udp_send(players[0], "after", ip, 27015), 5);
    std::string got;
    peer_address from;
    while (udp_recv_skipping_query(server, &got, &from, 5000) && got != "after") {
    }
    ASSERT_EQ(got, "after");
    EXPECT_EQ(from.port, 27100);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();

    size_t at = request_status(&relay, 3000);
    ASSERT_NE(at, std::string::npos) << relay.err;
    unsigned long long no_entries = 0, not_from_server = 0, failures = 0;
    ASSERT_TRUE(left_out(relay.err, &no_entries, &not_from_server, &failures)) << relay.err.substr(at);
    // The lines before the status block, whose first line is the first field's.
    std::string lines = relay.err.substr(0, relay.err.rfind("\nInternal Address: "));
    size_t errors =
        count_of(lines, "\nError: init_external_socket: socket:: 24\nCause: too many open files: no socket");
    // The strangers are callers: their takes write no line, and status counts them.
    EXPECT_EQ(count_of(lines, "\nPlayer: "), 1u) << lines;
    unsigned long long callers[4];
    ASSERT_TRUE(callers_line(relay.err, callers)) << relay.err.substr(at);
    unsigned long long takes = callers[1];
    EXPECT_EQ(count_of(lines, "\nCause: "), errors);
    EXPECT_GE(errors, 1u);
    EXPECT_LE(errors, static_cast<size_t>(seconds) + 2) << lines;
    EXPECT_EQ(takes + errors + failures, strangers + 1) << lines;
    EXPECT_NE(lines.find(player_line(first, 27100)), std::string::npos);
    EXPECT_TRUE(alive());
}

// ---------------------------------------------------------------------------
// A field's lines

// A second run writes the same addresses and hint as the first: no lines for
// them; its "HLDS running? No" follows "N/A" and is written. Status still
// writes every field.
TEST_F(console_e2e, a_second_run_leaves_out_the_field_lines_that_repeat_the_first_runs)
{
    start_at("127.0.2.5");
    send_command(&relay, "stop");
    ASSERT_TRUE(wait_err_line(&relay, "HLDS running? N/A", 5000)) << relay.err;
    size_t at = relay.err.size();
    send_command(&relay, "start");
    ASSERT_TRUE(wait_err_line(&relay, "Start: disabled", 3000)) << relay.err;
    ASSERT_TRUE(wait_err_line(&relay, "HLDS running? No", 3000)) << relay.err;  // after the run's texts
    EXPECT_EQ(relay.err.substr(at), "Start: disabled\nStop: enabled\nHLDS running? No\n");
    at = relay.err.size();
    send_command(&relay, "status");
    EXPECT_TRUE(wait_err_text(running_fields("0"), at, 3000)) << relay.err.substr(at);
}

// ---------------------------------------------------------------------------
// The relay thread's priority

struct priority_case {
    const char* name;
    const char* ip;
    long nice_limit;  // RLIMIT_NICE, and no CAP_SYS_NICE; -1: as the test runs
    int nice;         // what the relay thread runs at; 99: the test's own nice value
};

void PrintTo(const priority_case& c, std::ostream* os) { *os << c.name; }

class priority : public console_e2e, public ::testing::WithParamInterface<priority_case> {};

// The nice values of the process's threads, from /proc.
std::vector<int> thread_nices(pid_t pid)
{
    std::vector<int> nices;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(dir)) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 19 && rest >> field; i++)
            if (i == 19)
                nices.push_back(std::stoi(field));
    }
    return nices;
}

// Whether this process has the capability (by its number) in effect.
bool has_capability(int cap)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("CapEff:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> cap) & 1;
    return false;
}

TEST_P(priority, the_relay_thread_says_its_nice_value_once_and_status_shows_it)
{
    const priority_case& c = GetParam();
    if (c.nice_limit < 0 && !has_capability(CAP_SYS_NICE))
        GTEST_SKIP() << "giving the thread -20 needs CAP_SYS_NICE";
    errno = 0;
    int own = getpriority(PRIO_PROCESS, 0);
    int want = c.nice == 99 ? own : std::min(own, c.nice);
    std::string path = make_test_dir(std::string("notify_") + c.name) + "/notify";
    notify_socket notify(path);
    ASSERT_GE(notify.fd, 0);
    start_options options;
    options.env = {"NOTIFY_SOCKET=" + path};
    if (c.nice_limit >= 0) {
        options.limits = {{RLIMIT_NICE, c.nice_limit}};
        options.dropped_capabilities = {CAP_SYS_NICE};
    }
    start_at(c.ip, options);
    std::string nice = std::to_string(want);
    std::string refused = "Priority: nice " + nice + " (-20 was refused)\n";
    // The thread runs at what the line says.
    std::vector<int> nices = thread_nices(relay.pid);
    EXPECT_NE(std::find(nices.begin(), nices.end(), want), nices.end()) << nice;

    // A second run asks again, and says nothing more.
    send_command(&relay, "stop");
    ASSERT_TRUE(wait_err_line(&relay, "Start: enabled", 5000)) << relay.err;
    notify.take_waiting();
    send_command(&relay, "start");
    ASSERT_TRUE(wait_err_line(&relay, "Start: disabled", 3000)) << relay.err;
    size_t at = relay.err.size();
    send_command(&relay, "status");
    ASSERT_TRUE(wait_err_text(" failure lines\n", at, 3000)) << relay.err.substr(at);
    EXPECT_NE(relay.err.find("\nPriority: nice " + nice + "\nLeft out: ", at), std::string::npos)
        << relay.err.substr(at);
    EXPECT_EQ(count_of(relay.err, refused), want == -20 ? 0u : 1u) << relay.err;
    EXPECT_EQ(count_of(relay.err, "(-20 was refused)"), want == -20 ? 0u : 1u) << relay.err;

    notify.wait_for("WATCHDOG=1", 4000);
    bool told = false;
    for (const std::string& m : notify.got)
        told = told || (m.rfind("STATUS=", 0) == 0 && m.find(", Priority: nice " + nice) != std::string::npos);
    EXPECT_TRUE(told) << notify.all();
}

INSTANTIATE_TEST_SUITE_P(cases, priority,
                         ::testing::Values(priority_case{"refused_and_no_nice_limit", "127.0.2.6", 0, 99},
                                           priority_case{"granted", "127.0.2.8", -1, -20}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Socket errors

struct cause_case {
    const char* name;
    const char* ip;     // the third word
    const char* port;   // the external port
    bool hold;          // another program holds the external port
    bool no_low_ports;  // without CAP_NET_BIND_SERVICE
    long open_files;    // RLIMIT_NOFILE; 0: as the test runs
    const char* error;  // the error line
    const char* cause;  // the line after it
};

void PrintTo(const cause_case& c, std::ostream* os) { *os << c.name; }

class cause : public console_e2e, public ::testing::WithParamInterface<cause_case> {};

int unprivileged_port_start()
{
    std::ifstream f("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int port = 1024;
    f >> port;
    return port;
}

TEST_P(cause, a_socket_error_line_is_followed_by_its_cause)
{
    const cause_case& c = GetParam();
    if (c.no_low_ports && unprivileged_port_start() <= 80)
        GTEST_SKIP() << "this network lets every program bind port 80";
    int holder = c.hold ? udp_open(c.ip, 27015) : -1;
    start_options options;
    if (c.no_low_ports)
        options.dropped_capabilities = {CAP_NET_BIND_SERVICE};
    if (c.open_files > 0)
        options.limits = {{RLIMIT_NOFILE, c.open_files}};
    // Only the case that relays has a stand-in, and waits for the run.
    ASSERT_NO_FATAL_FAILURE(start_relay_at(c.ip, {.stand_in = c.open_files > 0,
                                                  .external_port = c.port,
                                                  .options = options,
                                                  .until = c.open_files > 0 ? "Start: disabled" : nullptr}));
    std::string want = std::string("Error: ") + c.error + "\nCause: " + c.cause + "\n";
    if (c.open_files > 0) {
        // Players arrive until an internal socket is one file too many; the
        // stand-in takes each that reaches it into the game, with its line.
        for (int i = 0; i < 20 && relay.err.find("Error: ") == std::string::npos; i++) {
            int p = udp_open(ip, 0);
            players.push_back(p);
            udp_send(p, "join", ip, 27015);
            std::string got;
            peer_address from;
            if (udp_recv_skipping_query(server, &got, &from, 200))
                udp_send(server, "in game", ip, from.port);
            pump(&relay, 200);
        }
        // The entry after the last one taken: 27100 + the players that have one.
        size_t mark = want.find("{port}");
        ASSERT_NE(mark, std::string::npos);
        want.replace(mark, 6, std::to_string(27100 + count_of(relay.err, player_taken_prefix)));
    }
    EXPECT_TRUE(wait_err_text(want, 0, 3000)) << relay.err;
    fd_close(holder);
}

INSTANTIATE_TEST_SUITE_P(
    cases, cause,
    ::testing::Values(cause_case{"port_in_use", "127.0.2.9", "27015", true, false, 0, "init_external_socket: bind: 98",
                                 "127.0.2.9:27015 is in use by another program."},
                      cause_case{"not_an_address_of_this_host", "192.0.2.1", "27015", false, false, 0,
                                 "init_external_socket: bind: 99",
                                 "192.0.2.1 is not an address of this host, so port 27015 cannot be bound on it."},
                      cause_case{"low_port_without_the_capability", "127.0.2.10", "80", false, true, 0,
                                 "init_external_socket: bind: 13",
                                 "port 80 of 127.0.2.10 is below 1024, and this program lacks the capability to "
                                 "bind it (CAP_NET_BIND_SERVICE)."},
                      cause_case{"too_many_open_files", "127.0.2.11", "27015", false, false, 12,
                                 "init_external_socket: socket:: 24",
                                 "too many open files: no socket for 127.0.2.11:{port} (the process's limit, "
                                 "RLIMIT_NOFILE, is reached)."}),
    [](const auto& info) { return std::string(info.param.name); });

// The number of the relay's descriptor for its wait (the epoll instance), or -1.
int wait_descriptor(pid_t pid)
{
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (std::filesystem::read_symlink(fd.path(), ec) == "anon_inode:[eventpoll]")
            return std::stoi(fd.path().filename());
    return -1;
}

// With the external socket on the last descriptor the limit allows, the wait
// has none left: the cause is the wait's, not a socket that was made.
TEST_F(console_e2e, no_descriptor_left_for_the_wait_is_its_own_cause)
{
    start_at("127.0.2.40");
    int wait_fd = wait_descriptor(relay.pid);
    ASSERT_GT(wait_fd, 3) << "no wait among the relay's descriptors";
    end_relay();
    start_options options;
    options.limits = {{RLIMIT_NOFILE, wait_fd}};
    start_relay_at("127.0.2.40", {.options = options, .until = nullptr});
    EXPECT_TRUE(wait_err_text("Error: main_loop: select: 24\nCause: too many open files: no descriptor left for the "
                              "relay's wait (the process's limit, RLIMIT_NOFILE, is reached).\n",
                              0, 3000))
        << relay.err;
}

// systemctl status shows the last error until a run has set up again.
TEST_F(console_e2e, service_status_carries_the_last_error_until_a_run_sets_up)
{
    ip = "127.0.2.12";
    std::string path = make_test_dir("notify_error") + "/notify";
    notify_socket notify(path);
    ASSERT_GE(notify.fd, 0);
    int holder = udp_open(ip, 27015);
    start_options options;
    options.env = {"NOTIFY_SOCKET=" + path};
    start_relay_at(ip, {.options = options, .until = nullptr});
    ASSERT_TRUE(wait_err_line(&relay, "Error: init_external_socket: bind: 98", 3000)) << relay.err;
    auto with_error = [&] {
        for (const std::string& m : notify.got)
            if (m.rfind("STATUS=", 0) == 0 && m.find(", Error: init_external_socket: bind: 98") != std::string::npos)
                return true;
        return false;
    };
    notify.wait_for("READY=1", 500);  // takes what came; no run has set up
    EXPECT_TRUE(with_error()) << notify.all();
    EXPECT_EQ(notify.count("READY=1"), 0);

    fd_close(holder);
    notify.got.clear();
    send_command(&relay, "start");
    ASSERT_TRUE(notify.wait_for("READY=1", 3000)) << relay.err;
    ASSERT_TRUE(notify.wait_for("WATCHDOG=1", 4000));
    ASSERT_FALSE(notify.got.empty());
    std::string last;
    for (const std::string& m : notify.got)
        if (m.rfind("STATUS=", 0) == 0)
            last = m;
    EXPECT_NE(last, "") << notify.all();
    EXPECT_EQ(last.find("Error:"), std::string::npos) << notify.all();
}

// ---------------------------------------------------------------------------
// Start-up

// Started with standard output closed, the program must not mistake a later
// pipe for it: a stranger's datagram writes a diagnostic line, and the relay
// goes on.
struct closed_case {
    const char* name;
    int n;
    std::vector<int> closed;
};

void PrintTo(const closed_case& c, std::ostream* os) { *os << c.name; }

class closed_streams : public console_e2e, public ::testing::WithParamInterface<closed_case> {};

TEST_P(closed_streams, a_diagnostic_line_does_not_end_the_program)
{
    const closed_case& c = GetParam();
    start_options options;
    options.closed = c.closed;
    start_relay_at(loopback(c.n), {.options = options, .until = nullptr});
    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv(server, &got, &from, 5000)) << "no run";  // the first query
    arrive();
    int stranger = udp_open(ip, 0);
    udp_send(stranger, "spoof", ip, 27100);
    // The game server's datagram after it on the same port reaches the player
    // only once the stranger's has been handled and its line written.
    udp_send(server, "after the line", ip, 27100);
    std::string reply;
    ASSERT_TRUE(udp_recv(players[0], &reply, &from, 3000)) << "the relay ended on its line";
    EXPECT_EQ(reply, "after the line");
    EXPECT_TRUE(alive());
    arrive();  // still relaying
    fd_close(stranger);
    ASSERT_TRUE(signal_relay(&relay, SIGTERM));
    EXPECT_EQ(wait_exit(&relay, 3000), 0);
}

INSTANTIATE_TEST_SUITE_P(cases, closed_streams,
                         ::testing::Values(closed_case{"output_and_input", 162, {0, 1}},
                                           closed_case{"output_and_error", 163, {1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGTERM while start-up still looks up the host's own name is an Exit, with
// exit code 0 although the lookup then fails: the lookup (made because no
// address is given) goes to a name server of the test's own that never
// answers, in a network, mount and host-name space of the test's own.
TEST(console_e2e_start_up, sigterm_during_the_host_lookup_exits_with_zero)
{
    if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        !isolate_network())
        GTEST_SKIP() << "no namespaces of its own (needs root)";
    std::string dir = make_test_dir("sigterm_during_the_host_lookup");
    std::string resolv = dir + "/resolv.conf";
    std::ofstream(resolv) << "nameserver 127.0.0.164\noptions timeout:5 attempts:1\n";
    ASSERT_EQ(mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    const char name[] = "mervyx-lookup-test";  // in no hosts file
    ASSERT_EQ(sethostname(name, sizeof name - 1), 0);
    int name_server = udp_open("127.0.0.164", 53);
    ASSERT_GE(name_server, 0);

    relay_process relay;
    start_relay(&relay, {"27016", "27015"}, dir);
    std::string query;
    peer_address from;
    ASSERT_TRUE(udp_recv(name_server, &query, &from, 3000)) << "the lookup asked no name server";
    ASSERT_TRUE(signal_relay(&relay, SIGTERM));
    EXPECT_EQ(wait_exit(&relay, 8000), 0);
    stop_relay(&relay);
    fd_close(name_server);
}

}  // namespace
