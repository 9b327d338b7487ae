// The relay as a program with a game server that answers: the watch, the info
// page fetch and the announcement, seen from the stand-ins and the output. In
// the first case the relay and its game server are on 127.0.0.20, the web host
// on 127.0.0.21:80 and the master server on 127.0.0.22; the announcement beside
// the relay loop has a case each in 127.0.7.1-5, in a network of its own where
// the host lets it, with every stand-in on the case's address.
#include "master/announce.h"
#include "master/info_page.h"
#include "tests/peers/tcp_peer.h"
#include "tests/peers/work_dir.h"
#include "tests/support/pinger.h"
#include "tests/support/process.h"
#include "tests/support/relay_case.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using announce_e2e = relay_case;
// The lines on standard output.
const std::string submitting = submitting_text;
const std::string updated = updated_text;

TEST_F(announce_e2e, answering_server_is_announced_with_the_info_page_taken_once)
{
    const std::string reply("\x00\x00", 2);
    tcp_peer master("127.0.0.22", 0, {{{reply}}, {{}, 0, true}, {{reply}}}, 7);
    const std::string port = std::to_string(master.port());
    const std::string page =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><!--s=103200010 master=127.0.0.22:" + port +
        "; web1=127.0.0.21/master.htm; web2=127.0.0.21/backup/master.htm; end-->";
    tcp_peer web("127.0.0.21", 80, {{{page}, 0, false}});

    const std::string ini = "serial=103200002\r\nmaster=127.0.0.22\r\nmasterport=1\r\nweb1=127.0.0.21/master.htm\r\n"
                            "web2=\r\nhl_path=C:\\games\\half life\r\n";
    ASSERT_NO_FATAL_FAILURE(start_relay_at("127.0.0.20", {.master_ini = ini, .until = nullptr}));

    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv(server, &got, &from, 5000));
    ASSERT_EQ(got, game_server_query());
    udp_send(server, "info", ip, from.port);  // the answer; its content does not matter
    EXPECT_TRUE(wait_err_line(&relay, "HLDS running? Yes", 5000)) << relay.err;
    EXPECT_TRUE(wait_err_line(&relay, "Server public? Yes", 5000)) << relay.err;
    EXPECT_TRUE(wait_out_text(&relay, submitting + updated, 1000)) << relay.out;

    // A second datagram from the server is a second announcement, without a
    // fetch; the master server closes without a reply this time.
    udp_send(server, "again", ip, 27015);
    EXPECT_TRUE(wait_err_line(&relay, "Server public? No", 5000)) << relay.err;
    EXPECT_TRUE(wait_err_line(&relay, "Cause: master server 127.0.0.22:" + port + ": reply cut short", 1000))
        << relay.err;
    EXPECT_TRUE(wait_out_text(&relay, submitting + updated + submitting, 1000)) << relay.out;

    // Nor after Stop and Start: the page is fetched once per process.
    send_command(&relay, "stop");
    EXPECT_TRUE(wait_err_line(&relay, "HLDS running? N/A", 5000));
    send_command(&relay, "start");
    EXPECT_TRUE(wait_err_line(&relay, "HLDS running? No", 5000));
    ASSERT_TRUE(udp_recv(server, &got, &from, 3000));
    EXPECT_EQ(got, game_server_query());
    udp_send(server, "third", ip, 27015);
    EXPECT_TRUE(wait_err_line(&relay, "Server public? Yes", 5000)) << relay.err;
    EXPECT_TRUE(wait_out_text(&relay, submitting + updated + submitting + submitting, 1000)) << relay.out;

    send_command(&relay, "exit");
    EXPECT_EQ(wait_exit(&relay, 3000), 0);
    master.stop();
    web.stop();

    ASSERT_EQ(web.connections().size(), 1u);
    EXPECT_EQ(web.connections()[0].request, "GET /master.htm HTTP/1.1\r\nHost: 127.0.0.21\r\n\r\n");
    ASSERT_EQ(master.connections().size(), 3u);
    for (const peer_connection& c : master.connections())
        EXPECT_EQ(c.request, std::string("vexra\x69\x87", 7));
    EXPECT_EQ(read_text(dir + "/master.ini"), "# master.ini - Tarnwick master server info\r\n"
                                              "# don't edit it, you'll fsck it up :)\r\n"
                                              "\r\n"
                                              "serial=103200010\r\n"
                                              "master=127.0.0.22\r\n"
                                              "masterport=" +
                                                  port +
                                                  "\r\n"
                                                  "web1=127.0.0.21/master.htm\r\n"
                                                  "web2=127.0.0.21/backup/master.htm\r\n"
                                                  "hl_path=C:\\games\\half life\r\n");
}

// ---------------------------------------------------------------------------
// The announcement beside the relay loop

using clock_type = pinger::clock_type;
using std::chrono::milliseconds;

constexpr std::uint16_t master_port = 27900;
const std::string silent;  // a master server that takes the message and never replies

std::string ini_naming(const std::string& ip, const std::string& web1)
{
    return "serial=103200002\r\nmaster=" + ip + "\r\nmasterport=" + std::to_string(master_port) + "\r\nweb1=" + web1 +
           "\r\nweb2=\r\n";
}

// An info page with a newer serial that names the master server on ip, sent
// ten bytes at a time with pause_ms between them.
peer_reply trickled_page(const std::string& ip, int pause_ms)
{
    const std::string page = "HTTP/1.1 200 OK\r\n\r\n<html><!--s=103200010 master=" + ip + ":" +
                             std::to_string(master_port) + "; web1=" + ip + "/master.htm; web2=; end-->";
    peer_reply r{{}, pause_ms, true};
    for (size_t at = 0; at < page.size(); at += 10)
        r.pieces.push_back(page.substr(at, 10));
    return r;
}

class announce_beside_the_loop : public relay_case {
  protected:
    bool own_network = false;
    int ini_mode = -1;  // master.ini's permission bits, when not the default

    // Before any stand-in listens: a network of the case's own where the host
    // lets it; the address is the case's own either way.
    void SetUp() override { own_network = isolate_network(); }
    // The relay on 127.0.7.<n> with master.ini ini, once it has queried its game server.
    void start(int n, const std::string& ini, const start_options& options = {})
    {
        write_whole_file((dir + "/master.ini").c_str(), ini);
        if (ini_mode >= 0) {
            ASSERT_EQ(chmod((dir + "/master.ini").c_str(), static_cast<mode_t>(ini_mode)), 0);
        }
        start_relay_at("127.0.7." + std::to_string(n), {.options = options, .until = nullptr});
        std::string got;
        peer_address from;
        ASSERT_TRUE(udp_recv(server, &got, &from, 5000)) << relay.err;
        ASSERT_EQ(got, game_server_query());
    }
    void answer() { udp_send(server, "answer", ip, 27015); }
    // Reads the relay's output until pred holds, at most ms: whether it did.
    template <typename Pred> bool pump_until(Pred pred, int ms)
    {
        auto end = clock_type::now() + milliseconds(ms);
        while (!pred()) {
            if (clock_type::now() >= end)
                return false;
            pump(&relay, 20);
        }
        return true;
    }
};

// The first announcement fetches a page that trickles in for about 3 s, and
// then, like a later one, meets a master server that never replies (5 s): a
// player pinging every 10 ms meanwhile gets every echo back without a pause.
TEST_F(announce_beside_the_loop, a_player_is_relayed_without_a_pause_across_the_first_announcement_and_a_later_one)
{
    const std::string ip_here = "127.0.7.1";
    tcp_peer master(ip_here.c_str(), master_port, {{{silent}, 0, false}, {{silent}, 0, false}}, 7);
    tcp_peer web(ip_here.c_str(), 80, {trickled_page(ip_here, 300)});
    start(1, ini_naming(ip_here, ip_here + "/master.htm"));
    pinger player(ip, server);
    ASSERT_TRUE(pump_until([&] { return player.back() >= 20; }, 3000)) << "no echoes before the answer";
    answer();
    EXPECT_TRUE(pump_until([&] { return master.connections().size() == 1; }, 20000)) << relay.err;
    answer();
    EXPECT_TRUE(pump_until([&] { return master.connections().size() == 2; }, 10000)) << relay.err;
    pump(&relay, 300);
    player.stop();

    std::vector<milliseconds> gaps = player.gaps();
    ASSERT_GE(gaps.size(), 2u);
    long long gap = gaps[0].count();
    std::printf("announcements beside the loop: longest reply gaps %lld ms and %lld ms; %d pings, %d echoes back\n",
                gap, static_cast<long long>(gaps[1].count()), player.sent(), player.back());
    EXPECT_LT(gap, 200) << "a pass waited on the announcement";
    EXPECT_GE(player.back(), player.sent() - 5) << "echoes were lost";
    EXPECT_EQ(relay.out, submitting + updated + submitting);
    const std::string cause = "Cause: master server " + ip + ":27900: no answer within 5 s\n";
    EXPECT_EQ(count_of(relay.err, cause), 2u) << relay.err;
    EXPECT_EQ(count_of(relay.err, "Server public? No\n"), 1u) << "the repeat is left out";
    web.stop();
    EXPECT_EQ(web.connections().size(), 1u);
}

// 64 answers in one burst, while the master server takes a second over each
// reply: one announcement, and one more for the answers that came during it.
TEST_F(announce_beside_the_loop, a_burst_of_64_answers_makes_at_most_two_announcements)
{
    peer_reply slow{{"", std::string("\x00\x00", 2)}, 1000, true};
    tcp_peer master("127.0.7.2", master_port, {slow, slow, slow, slow}, 7);
    start(2, ini_naming("127.0.7.2", "127.0.7.2"));  // a location without "/": no page
    for (int i = 0; i < 64; i++)
        answer();
    EXPECT_TRUE(pump_until([&] { return master.connections().size() >= 1; }, 5000)) << relay.err;
    pump_until([] { return false; }, 3000);  // room for more, were there any
    size_t made = master.connections().size();
    EXPECT_GE(made, 1u);
    EXPECT_LE(made, 2u);
    EXPECT_EQ(count_of(relay.out, submitting), made);
    EXPECT_TRUE(wait_err_line(&relay, "Server public? Yes", 1000)) << relay.err;
}

// Stop while the first announcement fetches its page: the run ends within its
// usual bound while the announcement is under way; the announcement goes on,
// takes the page and rewrites master.ini, writes its lines, and counts as the
// first, but sets no field. The next run's answer makes one without a fetch.
TEST_F(announce_beside_the_loop, stop_during_the_first_announcement_ends_the_run_and_the_announcement_finishes)
{
    tcp_peer master("127.0.7.3", master_port, {{{silent}, 0, false}, {{silent}, 0, false}}, 7);
    tcp_peer web("127.0.7.3", 80, {trickled_page("127.0.7.3", 300)});
    start(3, ini_naming("127.0.7.3", "127.0.7.3/master.htm"));
    answer();
    ASSERT_TRUE(wait_out_text(&relay, submitting, 3000));
    ASSERT_TRUE(pump_until([&] { return web.accepted() == 1; }, 3000));
    send_command(&relay, "stop");
    EXPECT_TRUE(wait_err_line(&relay, "Start: enabled", 3000 + 1000)) << relay.err;
    EXPECT_TRUE(master.connections().empty()) << "the run waited for the announcement";

    EXPECT_TRUE(pump_until([&] { return master.connections().size() == 1; }, 3000 + 5000 + 2000));
    const std::string cause = "Cause: master server " + ip + ":27900: no answer within 5 s";
    EXPECT_TRUE(wait_err_line(&relay, cause, 1000)) << relay.err;
    EXPECT_EQ(relay.out, submitting + updated);
    EXPECT_NE(read_text(dir + "/master.ini").find("serial=103200010\r\n"), std::string::npos);
    EXPECT_EQ(relay.err.find("Server public? No"), std::string::npos) << "set after its run had ended";

    send_command(&relay, "start");
    EXPECT_TRUE(wait_err_line(&relay, "Start: disabled", 5000));
    answer();
    EXPECT_TRUE(wait_err_line(&relay, "Server public? No", 5000 + 2000)) << relay.err;
    EXPECT_TRUE(wait_err_line(&relay, cause, 1000)) << relay.err;
    EXPECT_EQ(relay.out, submitting + updated + submitting);
    web.stop();
    EXPECT_EQ(web.connections().size(), 1u) << "the page was fetched again";
}

// Exit while an announcement waits on a master server that never replies:
// the program ends at once, with 0.
TEST_F(announce_beside_the_loop, exit_during_an_announcement_ends_the_program_at_once)
{
    tcp_peer master("127.0.7.4", master_port, {{{silent}, 0, false}}, 7);
    start(4, ini_naming("127.0.7.4", "127.0.7.4"));
    answer();
    ASSERT_TRUE(pump_until([&] { return master.accepted() == 1; }, 3000));
    send_command(&relay, "exit");
    EXPECT_EQ(wait_exit(&relay, 1000), 0);
}

// The causes on standard error, exactly: a master.ini refused for its port,
// so the built-in master server is asked (after the built-in locations, where
// nothing listens), and that refuses.
TEST_F(announce_beside_the_loop, a_refused_master_ini_and_a_refusing_master_server_are_told_as_causes)
{
    if (!own_network)
        GTEST_SKIP() << "no network namespace of its own (needs root): the built-in 127.0.0.1 would be the host's";
    start(5, "serial=103200002\r\nmaster=127.0.7.5\r\nmasterport=0\r\nweb1=127.0.7.5/m.htm\r\nweb2=\r\n");
    answer();
    ASSERT_TRUE(wait_err_line(&relay, "Cause: master server 127.0.0.1:30483: refused", 5000)) << relay.err;
    EXPECT_EQ(relay.err.substr(relay.err.find("HLDS running? Yes\n")),
              "HLDS running? Yes\n"
              "Cause: master.ini not used: masterport missing or invalid; built-in "
              "127.0.0.1:30483 used.\n"
              "Server public? No\n"
              "Cause: master server 127.0.0.1:30483: refused\n");
    EXPECT_EQ(relay.out, submitting + no_master_info_text);
}

// A master.ini that the relay may not read (mode 0000; the relay, started by
// root, without the capabilities that pass over permission bits): each
// announcement says so once, with the host's number and words, where the line
// of a refused master.ini goes, and names the built-in master server it used.
TEST_F(announce_beside_the_loop, an_unreadable_master_ini_is_told_once_per_announcement)
{
    if (!own_network)
        GTEST_SKIP() << "no network namespace of its own (needs root): the built-in 127.0.0.1 would be the host's";
    start_options options;
    options.dropped_capabilities = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    ini_mode = 0;
    start(6, "serial=103200009\r\nmaster=127.0.7.6\r\nmasterport=27900\r\nweb1=127.0.7.6/m.htm\r\nweb2=\r\n", options);
    const std::string unreadable =
        "Cause: master.ini not used: cannot read it (error 13: Permission denied); built-in 127.0.0.1:30483 used.\n";
    const std::string announcement = unreadable + "Server public? No\nCause: master server 127.0.0.1:30483: refused\n";
    answer();
    ASSERT_TRUE(wait_err_line(&relay, "Cause: master server 127.0.0.1:30483: refused", 5000)) << relay.err;
    EXPECT_EQ(relay.err.substr(relay.err.find("HLDS running? Yes\n")), "HLDS running? Yes\n" + announcement);
    answer();
    ASSERT_TRUE(pump_until([&] { return count_of(relay.err, "refused\n") == 2; }, 5000)) << relay.err;
    EXPECT_EQ(relay.err.substr(relay.err.find("HLDS running? Yes\n")),
              "HLDS running? Yes\n" + announcement + unreadable + "Cause: master server 127.0.0.1:30483: refused\n");
    EXPECT_EQ(relay.out, submitting + no_master_info_text + submitting);
}

}  // namespace
