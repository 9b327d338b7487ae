// The announcement: the 7-byte message on the wire, the reply framing, the
// bounds, and the one info page fetch per process. A master server stand-in
// listens on a port the host picks on 127.0.0.78; nobody listens on 127.0.0.79.
#include "master/announce.h"
#include "master/info_page.h"
#include "master/master_file.h"
#include "tests/peers/tcp_peer.h"
#include "tests/peers/work_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

constexpr int master_host = 78;
constexpr int nobody = 79;
constexpr std::size_t message_length = 7;

// master.ini naming the master server; its locations lead nowhere.
void write_master_ini(int host, std::uint16_t port)
{
    write_whole_file(master_file_name, "serial=103200005\r\nmaster=" + loopback(host) +
                                           "\r\nmasterport=" + std::to_string(port) + "\r\nweb1=" + loopback(nobody) +
                                           "/m.htm\r\nweb2=\r\n");
}

std::string bytes(const char* text, std::size_t n) { return std::string(text, n); }

struct announce_case {
    const char* name;
    unsigned port;
    peer_reply reply;
    std::string message;  // what the master server must receive
    int want;
    bool relay_closes;  // the master server, holding on, sees the relay close
};

void PrintTo(const announce_case& c, std::ostream* os) { *os << c.name; }

const announce_case announce_cases[] = {
    {"port_27015_and_empty_reply", 27015, {{bytes("\0\0", 2)}, 0, false}, bytes("vexra\x69\x87", 7), 0, true},
    {"port_256_keeps_its_zero_byte", 256, {{bytes("\0\0", 2)}, 0, false}, bytes("vexra\x01\x00", 7), 0, true},
    {"port_below_256_keeps_its_zero_byte", 80, {{bytes("\0\0", 2)}, 0, false}, bytes("vexra\x00\x50", 7), 0, true},
    {"only_the_low_16_bits_of_the_port", 0x12345, {{bytes("\0\0", 2)}, 0, false}, bytes("vexra\x23\x45", 7), 0, true},
    {"reply_with_body_of_5",
     27015,
     {{"\xff\x05"
       "abcde"},
      0,
      false},
     bytes("vexra\x69\x87", 7),
     0,
     true},
    {"body_after_the_header",
     27015,
     {{"\x01\x05", bytes("\0\0\0\0\0", 5)}, 200, false},
     bytes("vexra\x69\x87", 7),
     0,
     true},
    {"close_without_reply_fails", 27015, {{}, 0, true}, bytes("vexra\x69\x87", 7), -1, false},
    {"short_body_then_close_fails",
     27015,
     {{"\x00\x05"
       "abc"},
      0,
      true},
     bytes("vexra\x69\x87", 7),
     -1,
     false},
    {"header_in_two_pieces_fails",
     27015,
     {{bytes("\0", 1), bytes("\0", 1)}, 200, false},
     bytes("vexra\x69\x87", 7),
     -1,
     true},
    {"silent_master_fails_after_the_bound", 27015, {{}, 0, false}, bytes("vexra\x69\x87", 7), -1, true},
};

class announce : public ::testing::TestWithParam<announce_case> {
  protected:
    work_dir dir;
};

TEST_P(announce, speaks_the_exchange)
{
    const announce_case& c = GetParam();
    tcp_peer master(loopback(master_host).c_str(), 0, {c.reply}, message_length);
    write_master_ini(master_host, master.port());
    first_submit = false;

    auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    EXPECT_EQ(submit_server(c.port), c.want);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), submitting_text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // hang guard only

    master.stop();
    auto seen = master.connections();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request, c.message);
    EXPECT_EQ(seen[0].closed_by_other, c.relay_closes);
}

INSTANTIATE_TEST_SUITE_P(cases, announce, ::testing::ValuesIn(announce_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(announce_to_nobody, fails)
{
    work_dir dir;
    write_master_ini(nobody, 30483);
    first_submit = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(submit_server(27015), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), submitting_text);
}

TEST(announce_fetch, only_the_first_announcement_fetches_the_info_page)
{
    work_dir dir;
    // The first exchange fails; the later ones must still not fetch again.
    tcp_peer master(loopback(master_host).c_str(), 0,
                    {{{}, 0, true}, {{bytes("\0\0", 2)}, 0, false}, {{bytes("\0\0", 2)}, 0, false}}, message_length);
    std::string port = std::to_string(master.port());
    write_whole_file(master_file_name, "serial=103200005\r\nmaster=127.0.0.78\r\nmasterport=" + port +
                                           "\r\nweb1=127.0.0.78/m.htm\r\nweb2=\r\n");
    std::string page =
        "HTTP/1.1 200 OK\r\n\r\n<!--s=103200005 master=127.0.0.78:" + port + "; web1=127.0.0.78/m.htm; web2=; end-->";
    tcp_peer web(loopback(master_host).c_str(), info_page_port, {{{page}, 0, true}});
    first_submit = true;

    testing::internal::CaptureStdout();
    EXPECT_EQ(submit_server(27015), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(submitting_text) + up_to_date_text);
    EXPECT_FALSE(first_submit);
    for (int i = 0; i < 2; i++) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(submit_server(27015), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), submitting_text);
    }

    web.stop();
    master.stop();
    ASSERT_EQ(web.connections().size(), 1u);
    EXPECT_EQ(web.connections()[0].request, "GET /m.htm HTTP/1.1\r\nHost: 127.0.0.78\r\n\r\n");
    EXPECT_EQ(master.connections().size(), 3u);
}

}  // namespace
