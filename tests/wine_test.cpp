// End-to-end tests of the Windows program under Wine, on a virtual X display.
//
// The whole test is a session of its own (tests/support/wine.h): network
// namespace, display and Wine prefix. It needs build-win/mervyx.exe (make
// windows).
#include "app/command_line.h"
#include "app/startup.h"
#include "master/announce.h"
#include "master/info_page.h"
#include "common/controls.h"
#include "common/line_prefixes.h"
#include "common/failed_call.h"
#include "relay/forward.h"
#include "tests/peers/tcp_peer.h"
#include "tests/support/pinger.h"
#include "tests/support/process.h"
#include "tests/support/wine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string program = MERVYX_WINDOWS_PROGRAM;
const std::string hold_window = MERVYX_HOLD_WINDOW;  // tests/win32/hold_window.cpp, and its hook
const std::string hold_hook = MERVYX_HOLD_HOOK;
const std::string title(window_title);

testing::Environment* const environment = testing::AddGlobalTestEnvironment(
    new wine_environment(MERVYX_WINE_DIR, {program, hold_window, hold_hook},
                         {"127.0.0.90", "127.0.0.91", "127.0.0.92", "127.0.0.93", "127.0.0.94", "127.0.0.180",
                          // the full server's case
                          "127.0.1.1",
                          // the start-up and player-line cases, the announcement beside the loop, and
                          // a game server's restart
                          "127.0.3.90", "127.0.3.91", "127.0.3.92",
                          // a caller's entry taken over in the pass that found its socket ready
                          "127.0.3.95",
                          // a player relayed while the window appears, while a take's box is open
                          // and while the window's thread is held
                          "127.0.3.93", "127.0.3.94"}));

// ---------------------------------------------------------------------------
// One run of the program

class WineProgram : public wine_case {
  protected:
    void TearDown() override
    {
        stop(relay);
        wine_case::TearDown();
    }

    // The program in its own working folder, standard output to a file there.
    void start(const std::string& ip)
    {
        relay = spawn({"wine", program, "27016", "27015", ip}, dir + "/stdout.txt", dir + "/wine.txt", dir);
    }

    void write_file(const std::string& name, const std::string& bytes)
    {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out << bytes;
    }

    // Enter presses Exit, the default push button: the program ends with 0.
    void enter_ends_with_0(const std::string& window)
    {
        press(window, "Return");
        std::optional<int> code = wait_exit(relay, step_bound);
        ASSERT_TRUE(code) << "Enter did not end the program";
        EXPECT_EQ(*code, 0);
        relay = -1;
    }

    pid_t relay = -1;
};

TEST_F(WineProgram, relays_both_ways_and_ends_with_exit_code_0_on_enter)
{
    const std::string ip = "127.0.0.90";
    int server = bound_socket(ip, 27016);
    int player = bound_socket(ip, 0);
    int stranger = bound_socket(ip, 0);
    start(ip);

    // The run's first query: the external socket is bound and the set-up done.
    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(relay) << "\nWine said:\n" << read_text(dir + "/wine.txt");
    EXPECT_EQ(q->data, query);
    EXPECT_EQ(q->from_ip, ip);
    EXPECT_EQ(q->from_port, 27015);

    std::string window = wait_window(title, start_bound, relay);
    ASSERT_NE(window, "") << "no window titled " << title << "; " << what_ended(relay);
    std::this_thread::sleep_for(1s);  // let it draw its fields
    screenshot(dir + "/dialog.png");

    send_to(player, "player to server", ip, 27015);
    std::optional<datagram> in = receive_relayed(server, step_bound);
    ASSERT_TRUE(in) << "the player's datagram did not reach the game server"
                    << "; " << what_ended(relay);
    EXPECT_EQ(in->data, "player to server");
    EXPECT_EQ(in->from_ip, ip);
    EXPECT_EQ(in->from_port, 27100);

    send_to(server, "server to player", ip, 27100);
    std::optional<datagram> out = receive(player, step_bound);
    ASSERT_TRUE(out) << "the game server's datagram did not reach the player"
                     << "; " << what_ended(relay);
    EXPECT_EQ(out->data, "server to player");
    EXPECT_EQ(out->from_ip, ip);
    EXPECT_EQ(out->from_port, 27015);

    // Not from the game server: dropped, with a line on the redirected output,
    // whose bytes are the line's own (binary mode: no CR added before its LF).
    send_to(stranger, "not the server", ip, 27100);
    const std::string line = not_from_server_text;
    auto end = std::chrono::steady_clock::now() + step_bound;
    while (read_text(dir + "/stdout.txt") != line && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_text(dir + "/stdout.txt"), line);
    EXPECT_FALSE(receive(player, 500ms)) << "a stranger's datagram was relayed";

    // Escape is the cancel command: the window stays and the relay goes on.
    press(window, "Escape");
    EXPECT_FALSE(wait_exit(relay, 3s)) << "Escape ended the program";
    send_to(player, "still relaying", ip, 27015);
    std::optional<datagram> again = receive_relayed(server, step_bound);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data, "still relaying");

    // The focus starts on Exit, the default push button.
    enter_ends_with_0(window);
}

TEST_F(WineProgram, held_external_port_shows_the_error_box)
{
    const std::string ip = "127.0.0.91";
    int server = bound_socket(ip, 27016);
    bound_socket(ip, 27015);  // another program holds the external port
    start(ip);

    std::string box = wait_window(error_caption, start_bound, relay);
    ASSERT_NE(box, "") << "no error box; " << what_ended(relay) << "\nWine said:\n" << read_text(dir + "/wine.txt");
    std::this_thread::sleep_for(1s);
    screenshot(dir + "/error-box.png");
    EXPECT_NE(read_text(dir + "/wine.txt").find("L\"init_external_socket: bind: 10048\\r\\n\""), std::string::npos)
        << "the box's text, as Wine traced it, is not the bind failure with WSAEADDRINUSE";

    press(box, "Return");
    ASSERT_TRUE(window_gone(error_caption, step_bound)) << "the box was not dismissed";
    // The run ended at its set-up: no query went out.
    EXPECT_FALSE(receive(server, 1s)) << "a query was sent without an external socket";

    std::string window = wait_window(title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    enter_ends_with_0(window);
}

// The relay and its game server on 127.0.0.92, the web host on 127.0.0.93:80,
// the master server on 127.0.0.94.
TEST_F(WineProgram, answer_is_announced_to_the_master_server_of_master_ini)
{
    const std::string ip = "127.0.0.92";
    const std::string reply("\x00\x00", 2);
    tcp_peer master("127.0.0.94", 0, {{{reply}}}, 7);
    const std::string port = std::to_string(master.port());
    const std::string page =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><!--s=103200010 master=127.0.0.94:" + port +
        "; web1=127.0.0.93/master.htm; web2=127.0.0.93/backup/master.htm; end-->";
    tcp_peer web("127.0.0.93", 80, {{{page}, 0, false}});
    write_file(master_file_name, "serial=103200002\r\nmaster=127.0.0.94\r\nmasterport=1\r\n"
                                 "web1=127.0.0.93/master.htm\r\nweb2=\r\nhl_path=C:\\games\\half life\r\n");
    int server = bound_socket(ip, 27016);
    start(ip);

    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(relay) << "\nWine said:\n" << read_text(dir + "/wine.txt");
    ASSERT_EQ(q->data, query);
    send_to(server, "info", ip, 27015);  // the answer; its content does not matter

    // Standard output is in binary mode: the file holds the lines' own bytes,
    // as the Linux program writes them.
    const std::string lines = std::string(submitting_text) + updated_text;
    auto end = std::chrono::steady_clock::now() + step_bound;
    while (read_text(dir + "/stdout.txt") != lines && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_text(dir + "/stdout.txt"), lines);

    std::string window = wait_window(title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    std::this_thread::sleep_for(1s);
    screenshot(dir + "/announced.png");
    enter_ends_with_0(window);
    master.stop();
    web.stop();

    ASSERT_EQ(web.connections().size(), 1u);
    EXPECT_EQ(web.connections()[0].request, "GET /master.htm HTTP/1.1\r\nHost: 127.0.0.93\r\n\r\n");
    ASSERT_EQ(master.connections().size(), 1u);
    EXPECT_EQ(master.connections()[0].request, std::string("vexra\x69\x87", 7)) << "the tag and port 27015";
    EXPECT_EQ(read_text(dir + "/master.ini"), "# master.ini - Tarnwick master server info\r\n"
                                              "# don't edit it, you'll fsck it up :)\r\n"
                                              "\r\n"
                                              "serial=103200010\r\n"
                                              "master=127.0.0.94\r\n"
                                              "masterport=" +
                                                  port +
                                                  "\r\n"
                                                  "web1=127.0.0.93/master.htm\r\n"
                                                  "web2=127.0.0.93/backup/master.htm\r\n"
                                                  "hl_path=C:\\games\\half life\r\n");
}

// The program in a folder whose name has a letter above 127 in the ANSI code
// page (U with diaeresis, 0xDC in code page 1252), started as one types it in
// cmd.exe, by its unquoted path: the letter belongs to the program name, and
// the three words after it are the arguments. (Wine itself would quote the
// path of a program it is given.)
TEST_F(WineProgram, unquoted_path_with_a_letter_above_127_keeps_its_arguments)
{
    const std::string ip = "127.0.0.180";
    const std::string folder = dir + "/\xC3\x9C"
                                     "berall";  // the folder's name in UTF-8, as Wine reads it
    mkdir(folder.c_str(), 0755);
    ASSERT_EQ(run({"cp", program, folder + "/mervyx.exe"}), 0);
    std::string typed = "Z:" + folder + "/mervyx.exe 27216 27215 " + ip;
    std::replace(typed.begin(), typed.end(), '/', '\\');
    int server = bound_socket(ip, 27216);
    // cmd /c waits for the program and ends with its exit code.
    relay = spawn({"wine", "cmd", "/c", typed}, dir + "/stdout.txt", dir + "/wine.txt", dir);

    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query at port 27216; " << what_ended(relay) << "\nWine said:\n"
                   << read_text(dir + "/wine.txt");
    EXPECT_EQ(q->data, query);
    EXPECT_EQ(q->from_ip, ip);
    EXPECT_EQ(q->from_port, 27215) << "the external port is the second word";

    std::string window = wait_window(title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    enter_ends_with_0(window);
}

// A full server under Winsock, where a receive gives one datagram and blocks
// on an empty socket: the game server's datagrams to all 64 players are ready
// in one pass (the program is stopped, SIGSTOP, while they queue up), and each
// socket is received from once in that pass, so nothing waits on a socket that
// is empty. Afterwards player 0's next datagram does not wait for one of
// player 63's, nor the other way round. (The bound is a bound on a hang, not a
// measure of speed.)
TEST_F(WineProgram, full_server_relays_to_each_player_without_waiting_for_another)
{
    const std::string ip = "127.0.1.1";
    int server = bound_socket(ip, 27016);
    constexpr int players = 64;
    std::vector<int> player;
    for (int i = 0; i < players; i++)
        player.push_back(bound_socket(ip, 0));
    start(ip);
    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(relay) << "\nWine said:\n" << read_text(dir + "/wine.txt");

    // Each player takes an entry; the game server learns its internal port.
    std::vector<int> port_of(players, 0);
    for (int i = 0; i < players; i++) {
        send_to(player[i], "join " + std::to_string(i), ip, 27015);
        std::optional<datagram> in = receive_relayed(server, step_bound);
        ASSERT_TRUE(in) << "player " << i << "'s datagram did not reach the game server; " << what_ended(relay);
        ASSERT_EQ(in->data, "join " + std::to_string(i));
        port_of[i] = in->from_port;
    }

    // Hold the program, then queue one datagram for each player.
    ASSERT_EQ(kill(relay, SIGSTOP), 0);
    for (int i = 0; i < players; i++)
        send_to(server, "first to " + std::to_string(i), ip, port_of[i]);
    ASSERT_EQ(kill(relay, SIGCONT), 0);

    for (int i = 0; i < players; i++) {
        std::optional<datagram> out = receive(player[i], step_bound);

        ASSERT_TRUE(out) << "player " << i << " got nothing; " << what_ended(relay);
        EXPECT_EQ(out->data, "first to " + std::to_string(i));
    }
    for (int i : {0, players - 1}) {
        send_to(server, "later to " + std::to_string(i), ip, port_of[i]);
        std::optional<datagram> out = receive(player[i], step_bound);
        ASSERT_TRUE(out) << "player " << i << "'s later datagram was held; " << what_ended(relay);
        EXPECT_EQ(out->data, "later to " + std::to_string(i));
    }

    std::string window = wait_window(title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    enter_ends_with_0(window);
}

// An announcement waits on a master server that never replies (5 s) while a
// player is relayed all along: each round trip comes back within its bound
// (a bound on a hang: with the announcement on the relay thread one took 5 s).
// The announcement thread then shows "No" in the window, and the call returns,
// for the next answer's announcement follows it; the window still takes Enter.
TEST_F(WineProgram, player_is_relayed_while_an_announcement_waits_on_a_silent_master)
{
    const std::string ip = "127.0.3.91";
    tcp_peer master(ip.c_str(), 0, {peer_reply{{}, 0, false}, peer_reply{{}, 0, false}}, 7);
    write_file(master_file_name, "serial=103200002\r\nmaster=" + ip + "\r\nmasterport=" +
                                     std::to_string(master.port()) + "\r\nweb1=" + ip + "\r\nweb2=\r\n");
    int server = bound_socket(ip, 27016);
    int player = bound_socket(ip, 0);
    start(ip);
    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(relay) << "\nWine said:\n" << read_text(dir + "/wine.txt");

    // One round trip: the player's datagram to the game server and its echo back.
    auto round_trip = [&](const std::string& data, std::chrono::milliseconds bound) {
        send_to(player, data, ip, 27015);
        std::optional<datagram> in = receive_relayed(server, bound);
        if (!in || in->data != data)
            return false;
        send_to(server, data, in->from_ip, in->from_port);
        std::optional<datagram> out = receive(player, bound);
        return out && out->data == data;
    };
    ASSERT_TRUE(round_trip("join", step_bound)) << what_ended(relay);

    send_to(server, "answer", ip, 27015);
    auto end = std::chrono::steady_clock::now() + 7s;
    int trips = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(round_trip("during " + std::to_string(trips), 1s))
            << "round trip " << trips << " during the announcement was held; " << what_ended(relay);
        trips++;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(master.accepted(), 1);
    // The first has ended (5 s); the second follows only once the first's
    // window operation has returned.
    send_to(server, "again", ip, 27015);
    end = std::chrono::steady_clock::now() + step_bound;
    while (master.accepted() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(master.accepted(), 2) << "the announcement thread did not come back from the window";
    EXPECT_EQ(read_text(dir + "/stdout.txt"), std::string(submitting_text) + submitting_text);

    std::string window = wait_window(title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    screenshot(dir + "/announcing.png");
    enter_ends_with_0(window);
    std::printf("Wine: %d round trips during a 5 s announcement, each within 1 s\n", trips);
}

// Standard error a file (`2> players.log`): the player lines go there, one
// LF-ended line each, as the Linux console writes them: one as the game
// server takes the player into the game, one as the entry is freed when the
// game server has been silent to the player for more than 60 seconds.
TEST_F(WineProgram, player_lines_go_to_a_redirected_standard_error)
{
    const std::string ip = "127.0.3.90";
    int server = bound_socket(ip, 27016);
    int player = bound_socket(ip, 0);
    const std::string pair = address_of(player) + " via " + ip + ":27100";
    start(ip);  // standard error to wine.txt

    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(relay) << "\nWine said:\n" << read_text(dir + "/wine.txt");
    send_to(player, "join", ip, 27015);
    std::optional<datagram> in = receive_relayed(server, step_bound);
    ASSERT_TRUE(in) << what_ended(relay);
    EXPECT_EQ(in->from_port, 27100);
    // The game server's in-game answer makes the entry a player's, with its line.
    send_to(server, "in game", ip, in->from_port);
    ASSERT_TRUE(receive(player, step_bound)) << what_ended(relay);

    const std::string taken = player_taken_prefix + pair + "\n";
    auto end = std::chrono::steady_clock::now() + step_bound;
    while (read_text(dir + "/wine.txt").find(taken) == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_text(dir + "/wine.txt"), taken) << "standard error holds the one line and nothing else";

    // The game server never answers the player again: the sweep frees the entry once
    // it is past 60 seconds, within a pass or so (a pass waits 3 s at most).
    // The gone line's tail (why, and the entry's figures) is not matched here.
    const std::string gone = taken + "Player gone: " + pair + ", ";
    end = std::chrono::steady_clock::now() + 90s;
    while (read_text(dir + "/wine.txt").find('\n', taken.size()) == std::string::npos &&
           std::chrono::steady_clock::now() < end && what_ended(relay).empty())
        std::this_thread::sleep_for(250ms);
    std::string err = read_text(dir + "/wine.txt");
    EXPECT_EQ(err.substr(0, gone.size()), gone) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << "LF-ended lines: " << err;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\n');

    std::string window = wait_window(title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    enter_ends_with_0(window);
}

// The game server restarts with a player on it. The player's datagram while
// it is down meets "port unreachable", for which Windows fails the entry's
// next receive with WSAECONNRESET: the entry stays (no gone line), and the
// game server, back on its port, reaches the player through the same internal
// port. (Wine 8 reports no such refusal on a datagram socket: select never
// finds the socket readable for it. So here the case shows the restart end to
// end, and the rule for the refusal is forward_test's refused_receive.)
TEST_F(WineProgram, a_game_server_restart_keeps_its_players)
{
    const std::string ip = "127.0.3.92";
    int server = bound_socket(ip, 27016);
    int player = bound_socket(ip, 0);
    start(ip);  // standard error to wine.txt
    ASSERT_TRUE(receive_while_running(server, start_bound, relay))
        << "no game-server query; " << what_ended(relay) << "\nWine said:\n"
        << read_text(dir + "/wine.txt");
    send_to(player, "join", ip, 27015);
    std::optional<datagram> in = receive_relayed(server, step_bound);
    ASSERT_TRUE(in) << what_ended(relay);
    EXPECT_EQ(in->from_port, 27100);
    send_to(server, "in game", ip, in->from_port);  // the player's entry is a player's from now on
    ASSERT_TRUE(receive(player, step_bound)) << what_ended(relay);

    close(server);  // the game server goes down
    sockets.erase(std::find(sockets.begin(), sockets.end(), server));
    send_to(player, "while it is down", ip, 27015);
    std::this_thread::sleep_for(2s);  // the relay sends it, and hears of the refusal
    server = bound_socket(ip, 27016);
    send_to(server, "back", ip, 27100);
    std::optional<datagram> out = receive(player, step_bound);
    ASSERT_TRUE(out) << "the restarted game server did not reach the player\n" << read_text(dir + "/wine.txt");
    EXPECT_EQ(out->data, "back");
    std::string err = read_text(dir + "/wine.txt");
    EXPECT_EQ(err.find("Player gone:"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one player's line, and nothing else: " << err;

    std::string window = wait_window(title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    enter_ends_with_0(window);
}

// A table full of callers (senders the game server never sent an in-game
// datagram to), all left alone for over a second. While the program is held
// (SIGSTOP) the game server answers caller 1, which ends the wait under way
// (Wine ends it at the first ready socket, with that one alone), and then a
// newcomer sends and the game server answers the oldest caller, caller 0. So
// the wait after the pass that relays caller 1's answer finds the external
// socket and caller 0's both ready; the pass handles the external socket
// first and gives the newcomer caller 0's entry, whose socket, reported ready
// with the answer in it, is closed in that same pass. The newcomer's datagram
// reaches the game server, its internal socket is watched from the next wait
// on, and nothing is received from the closed socket nor from the one made in
// its place: the answer reaches no one.
TEST_F(WineProgram, a_caller_whose_socket_is_ready_is_taken_over_in_that_pass)
{
    const std::string ip = "127.0.3.95";
    int server = bound_socket(ip, 27016);
    constexpr int callers = 64;
    constexpr int answered = 1;  // callers answered while the program is held
    std::vector<int> caller;
    for (int i = 0; i < callers; i++)
        caller.push_back(bound_socket(ip, 0));
    int newcomer = bound_socket(ip, 0);
    start(ip);
    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(relay) << "\nWine said:\n" << read_text(dir + "/wine.txt");

    std::vector<int> port_of(callers, 0);
    for (int i = 0; i < callers; i++) {
        send_to(caller[i], "caller " + std::to_string(i), ip, 27015);
        std::optional<datagram> in = receive_relayed(server, step_bound);
        ASSERT_TRUE(in) << "caller " << i << "'s datagram did not reach the game server; " << what_ended(relay);
        port_of[i] = in->from_port;
    }
    std::this_thread::sleep_for(1500ms);

    const std::string answer = "\377\377\377\377answer to caller 0";
    ASSERT_EQ(kill(relay, SIGSTOP), 0);
    for (int i = 1; i <= answered; i++)
        send_to(server, "\377\377\377\377to caller " + std::to_string(i), ip, port_of[i]);
    std::this_thread::sleep_for(200ms);
    send_to(newcomer, "newcomer", ip, 27015);
    send_to(server, answer, ip, port_of[0]);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(kill(relay, SIGCONT), 0);

    std::optional<datagram> in = receive_relayed(server, step_bound);
    ASSERT_TRUE(in) << "the newcomer's datagram did not reach the game server; " << what_ended(relay);
    EXPECT_EQ(in->data, "newcomer");
    EXPECT_EQ(in->from_ip, ip);
    // The relay thread waits on nothing: had the pass received from the newcomer's empty socket
    // (blocking, as the entries' are) it would hang until the newcomer got a datagram.
    send_to(server, "\377\377\377\377to caller 2", ip, port_of[2]);
    std::optional<datagram> to_other = receive(caller[2], 2s);
    ASSERT_TRUE(to_other) << "the relay thread hangs after the takeover; " << what_ended(relay);
    EXPECT_EQ(to_other->data, "\377\377\377\377to caller 2");
    // The game server's next datagrams to the newcomer's port reach the newcomer, and no one else.
    for (const std::string& data : {std::string("\1\0\0\0in game", 11), std::string("\2\0\0\0in game again", 17)}) {
        send_to(server, data, ip, in->from_port);
        std::optional<datagram> out = receive(newcomer, step_bound);
        ASSERT_TRUE(out) << "the newcomer's socket is not waited on; " << what_ended(relay) << "\n"
                         << read_text(dir + "/wine.txt");
        EXPECT_EQ(out->data, data);
        EXPECT_EQ(out->from_port, 27015);
    }
    std::optional<datagram> to_oldest = receive(caller[0], 500ms);
    EXPECT_FALSE(to_oldest) << "the oldest caller kept its entry, or its closed socket was read";
    for (int i = 1; i < callers; i++) {
        std::optional<datagram> got = i == 2 ? std::nullopt : receive(caller[i], 0ms);
        EXPECT_EQ(got.has_value(), i <= answered) << "caller " << i;
        if (got) {
            EXPECT_EQ(got->data, "\377\377\377\377to caller " + std::to_string(i));
        }
    }
    // The newcomer is a player now: its line, and the only one.
    const std::string taken =
        player_taken_prefix + address_of(newcomer) + " via " + ip + ":" + std::to_string(in->from_port);
    auto end = std::chrono::steady_clock::now() + step_bound;
    while (read_text(dir + "/wine.txt").find(taken) == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    std::string err = read_text(dir + "/wine.txt");
    EXPECT_EQ(err, taken + "\n");

    std::string window = wait_window(title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    enter_ends_with_0(window);
}

// With a fresh Wine server, whose first window takes a while to appear, a
// player pings from the run's first query on while newcomers take entries
// (each changes "Active clients:"); then a newcomer's take fails ("permission
// denied": the program runs without CAP_NET_BIND_SERVICE and the internal
// ports are made privileged), and its box opens over the window and stays
// open. Every ping is answered meanwhile, in either case.
TEST_F(WineProgram, a_player_is_relayed_while_the_window_appears_and_while_a_take_box_is_open)
{
    const std::string ip = "127.0.3.93";
    constexpr auto tail = 200ms;  // the last pings' echoes may still be on their way
    privileged_ports ports(27163);
    int server = bound_socket(ip, 27016);
    // The Wine server binds the program's sockets: a fresh one, without the capability too.
    wineserver_kill();
    relay = spawn({"setpriv", "--bounding-set=-net_bind_service", "--inh-caps=-net_bind_service", "wine", program,
                   "27016", "27015", ip},
                  dir + "/stdout.txt", dir + "/wine.txt", dir);
    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(relay) << "\nWine said:\n" << read_text(dir + "/wine.txt");

    auto from = pinger::clock_type::now();
    auto player = std::make_unique<pinger>(ip, server);
    for (int i = 0; i < 30; i++) {
        send_to(bound_socket(ip, 0), "join", ip, 27015);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(player->stop_and_tell("Wine, the first 3 s of a fresh Wine server's window", from,
                                    pinger::clock_type::now(), tail),
              0)
        << "the relay waited for the window";
    std::string window = wait_window(title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);

    player = std::make_unique<pinger>(ip, server);
    ASSERT_TRUE(player->wait_back(20, step_bound)) << "the player is not relayed; " << what_ended(relay);
    ASSERT_TRUE(ports.raise()) << "no network namespace of the test's own";
    send_to(bound_socket(ip, 0), "join", ip, 27015);
    std::string box = wait_window(error_caption, step_bound, relay);
    ASSERT_NE(box, "") << "no box for the failed take; " << what_ended(relay);
    from = pinger::clock_type::now();
    std::this_thread::sleep_for(2s + tail);
    EXPECT_EQ(player->stop_and_tell("Wine, take box open", from, pinger::clock_type::now(), tail), 0)
        << "the box held the relay";
    screenshot(dir + "/take-box.png");
    EXPECT_NE(read_text(dir + "/wine.txt").find("L\"init_external_socket: bind: 10013\\r\\n\""), std::string::npos)
        << "the box's text, as Wine traced it, is not the bind failure with WSAEACCES";

    press(box, "Return");
    ASSERT_TRUE(window_gone(error_caption, step_bound)) << "the box was not dismissed";
    enter_ends_with_0(window);
    // The next case's program gets a Wine server with every capability.
    wineserver_kill();
}

// The window's thread is held for 2 s (a message hook on it sleeps) while
// newcomers take entries, each of which changes "Active clients:": every ping
// of a player sent in the hold's first 1.5 s is answered before the hold ends.
TEST_F(WineProgram, a_player_is_relayed_while_the_window_thread_is_held)
{
    const std::string ip = "127.0.3.94";
    constexpr auto tail = 200ms;
    int server = bound_socket(ip, 27016);
    start(ip);
    ASSERT_TRUE(receive_while_running(server, start_bound, relay)) << "no game-server query; " << what_ended(relay);
    std::string window = wait_window(title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    pinger player(ip, server);
    ASSERT_TRUE(player.wait_back(20, step_bound)) << "the player is not relayed; " << what_ended(relay);

    pid_t holder = spawn({"wine", hold_window, title, windows_path(hold_hook)}, dir + "/hold.txt");
    auto end = std::chrono::steady_clock::now() + step_bound;
    while (read_text(dir + "/hold.txt").find("held") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    auto from = pinger::clock_type::now();
    ASSERT_NE(read_text(dir + "/hold.txt").find("held"), std::string::npos) << read_text(dir + "/hold.txt");
    auto until = from + 1500ms + tail;  // the hold began before "held" and ends 2 s after it began
    for (int i = 0; i < 20 && pinger::clock_type::now() < until - tail; i++) {
        send_to(bound_socket(ip, 0), "join", ip, 27015);
        std::this_thread::sleep_for(70ms);
    }
    std::this_thread::sleep_until(until);
    EXPECT_EQ(player.stop_and_tell("Wine, window thread held", from, until, tail), 0)
        << "the relay waited for the window";
    std::optional<int> held = wait_exit(holder, step_bound);
    EXPECT_EQ(held.value_or(-1), 0) << read_text(dir + "/hold.txt");
    enter_ends_with_0(window);
}

// The start of text as Wine's trace writes a string, L"..." with its line
// feeds as \n. The trace cuts a long text short, so only the start is compared.
std::string traced_start(const char* text, size_t length)
{
    std::string out = "L\"";
    for (size_t i = 0; i < length && text[i] != '\0'; i++)
        out += text[i] == '\n' ? std::string("\\n") : std::string(1, text[i]);
    return out;
}

// Boxes that end the program before its window opens: a lone --version or
// --help answers instead of starting a relay (the help Windows' own, not the
// console's), and a third word of 0.0.0.0 is a bad address. Each box has the
// caption "mervyx" and no icon.
TEST_F(WineProgram, start_up_boxes_end_the_program)
{
    struct box_case {
        std::vector<std::string> args;
        std::string traced;  // the box's text and caption as Wine's trace shows them
        int exit_code;
        const char* picture;  // the box's screenshot, kept in the case's folder
    };
    const box_case cases[] = {
        {{"--version"}, "L\"mervyx " MERVYX_VERSION "\"", 0, "version-box.png"},
        {{"--help"}, traced_start(windows_help_text, 200), 0, "help-box.png"},
        {{"27016", "27015", "0.0.0.0"}, "L\"" + std::string(bad_address_text) + "\"", 255, "bad-address-box.png"},
    };
    for (const box_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {"wine", program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        relay = spawn(argv, dir + "/stdout.txt", dir + "/wine.txt", dir);
        std::string box = wait_window(bad_address_caption, start_bound, relay);
        ASSERT_NE(box, "") << "no box; " << what_ended(relay) << "\nWine said:\n" << read_text(dir + "/wine.txt");
        std::string traced = read_text(dir + "/wine.txt");
        EXPECT_NE(traced.find(c.traced), std::string::npos) << traced;
        screenshot(dir + "/" + c.picture);
        press(box, "Return");
        std::optional<int> code = wait_exit(relay, step_bound);
        ASSERT_TRUE(code) << "the box did not end the program";
        EXPECT_EQ(*code, c.exit_code);
        relay = -1;
        EXPECT_EQ(read_text(dir + "/stdout.txt"), "");
    }
}

}  // namespace
