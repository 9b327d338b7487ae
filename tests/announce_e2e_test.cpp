// The relay as a program with a game server that answers: the watch, the info
// page fetch and the announcement, seen from the stand-ins and the output.
// The relay and its game server are on 127.0.0.20, the web host on 127.0.0.21:80
// and the master server on 127.0.0.22.
#include "tests/peers/tcp_peer.h"
#include "tests/peers/work_dir.h"
#include "tests/support/process.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

const std::string ip = "127.0.0.20";

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(announce_e2e, answering_server_is_announced_with_the_info_page_taken_once)
{
    const std::string reply("\x00\x00", 2);
    tcp_peer master("127.0.0.22", 0, {{{reply}}, {{reply}}, {{reply}}}, 7);
    const std::string port = std::to_string(master.port());
    const std::string page =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><!--s=103200010 master=127.0.0.22:" + port +
        "; web1=127.0.0.21/master.htm; web2=127.0.0.21/backup/master.htm; end-->";
    tcp_peer web("127.0.0.21", 80, {{{page}, 0, false}});

    std::string dir = make_test_dir("announce_e2e");
    {
        std::ofstream ini(dir + "/master.ini", std::ios::binary);
        ini << "serial=103200002\r\nmaster=127.0.0.22\r\nmasterport=1\r\nweb1=127.0.0.21/master.htm\r\n"
               "web2=\r\nhl_path=C:\\games\\half life\r\n";
    }
    int server = udp_open(ip, 27016);
    ASSERT_GE(server, 0);
    relay_process relay;
    start_relay(&relay, {"27016", "27015", ip}, dir);

    std::string got;
    peer_address from;
    // An outcome that repeats the last writes no line: status shows it, once a
    // player's datagram sent after the game server's has gone through (the
    // relay thread is past that announcement then).
    int player = udp_open(ip, 0);
    auto public_in_status = [&] {
        if (relay_to_server(player, server, ip, "player") < 0)
            return std::string("no relaying");
        size_t at = request_status(&relay, 3000);
        if (at == std::string::npos)
            return std::string("no status");
        relay.err_seen = relay.err.size();
        size_t line = relay.err.find("Server public? ", at);
        return line == std::string::npos ? std::string() : relay.err.substr(line, relay.err.find('\n', line) - line);
    };
    ASSERT_TRUE(udp_recv(server, &got, &from, 5000));
    ASSERT_EQ(got, game_server_query());
    udp_send(server, "info", ip, from.port);  // the answer; its content does not matter
    EXPECT_TRUE(wait_err_line(&relay, "HLDS running? Yes", 5000)) << relay.err;
    EXPECT_TRUE(wait_err_line(&relay, "Server public? Yes", 5000)) << relay.err;
    EXPECT_TRUE(wait_out_text(&relay, "Submitting server.\n\rUpdated master server with new information.\r\n", 1000))
        << relay.out;

    // A second datagram from the server is a second announcement, without a fetch.
    udp_send(server, "again", ip, 27015);
    EXPECT_TRUE(wait_out_text(&relay,
                              "Submitting server.\n\rUpdated master server with new information.\r\n"
                              "Submitting server.\n\r",
                              5000))
        << relay.out;
    EXPECT_EQ(public_in_status(), "Server public? Yes");

    // Nor after Stop and Start: the page is fetched once per process.
    send_command(&relay, "stop");
    EXPECT_TRUE(wait_err_line(&relay, "HLDS running? N/A", 5000));
    send_command(&relay, "start");
    EXPECT_TRUE(wait_err_line(&relay, "HLDS running? No", 5000));
    ASSERT_TRUE(udp_recv(server, &got, &from, 3000));
    EXPECT_EQ(got, game_server_query());
    udp_send(server, "third", ip, 27015);
    EXPECT_TRUE(wait_out_text(&relay,
                              "Submitting server.\n\rUpdated master server with new information.\r\n"
                              "Submitting server.\n\rSubmitting server.\n\r",
                              5000))
        << relay.out;
    EXPECT_EQ(public_in_status(), "Server public? Yes");

    send_command(&relay, "exit");
    EXPECT_EQ(wait_exit(&relay, 3000), 0);
    fd_close(player);
    master.stop();
    web.stop();

    ASSERT_EQ(web.connections().size(), 1u);
    EXPECT_EQ(web.connections()[0].request, "GET /master.htm HTTP/1.1\r\nHost: 127.0.0.21\r\n\r\n");
    ASSERT_EQ(master.connections().size(), 3u);
    for (const peer_connection& c : master.connections())
        EXPECT_EQ(c.request, std::string("vexra\x69\x87", 7));
    EXPECT_EQ(file_bytes(dir + "/master.ini"), "# master.ini - Tarnwick master server info\r\n"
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
    stop_relay(&relay);
    fd_close(server);
}

}  // namespace
