// The announcement: the 7-byte message on the wire, the reply framing, the
// bounds, and the one info page fetch per process. A master server stand-in
// listens on a port the host picks on 127.0.0.78; nobody listens on 127.0.0.79.
#include "master/announce.h"
#include "master/info_page.h"
#include "master/master_file.h"
#include "tests/peers/tcp_peer.h"
#include "tests/peers/work_dir.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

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

// The failure's cause for a master server on 127.0.0.<host>:port.
std::string cause_at(int host, std::uint16_t port, const std::string& why)
{
    return "master server " + loopback(host) + ":" + std::to_string(port) + ": " + why;
}

struct announce_case {
    const char* name;
    unsigned port;
    peer_reply reply;
    std::string message;  // what the master server must receive
    int want;
    bool relay_closes;  // the master server, holding on, sees the relay close
    const char* why;    // the cause after the master server's address, "" after success
};

void PrintTo(const announce_case& c, std::ostream* os) { *os << c.name; }

const announce_case announce_cases[] = {
    {"port_27015_and_empty_reply", 27015, {{bytes("\0\0", 2)}, 0, false}, bytes("vexra\x69\x87", 7), 0, true, ""},
    {"port_256_keeps_its_zero_byte", 256, {{bytes("\0\0", 2)}, 0, false}, bytes("vexra\x01\x00", 7), 0, true, ""},
    {"port_below_256_keeps_its_zero_byte", 80, {{bytes("\0\0", 2)}, 0, false}, bytes("vexra\x00\x50", 7), 0, true, ""},
    {"only_the_low_16_bits_of_the_port",
     0x12345,
     {{bytes("\0\0", 2)}, 0, false},
     bytes("vexra\x23\x45", 7),
     0,
     true,
     ""},
    {"reply_with_body_of_5",
     27015,
     {{"\xff\x05"
       "abcde"},
      0,
      false},
     bytes("vexra\x69\x87", 7),
     0,
     true,
     ""},
    {"body_after_the_header",
     27015,
     {{"\x01\x05", bytes("\0\0\0\0\0", 5)}, 200, false},
     bytes("vexra\x69\x87", 7),
     0,
     true,
     ""},
    {"close_without_reply_fails", 27015, {{}, 0, true}, bytes("vexra\x69\x87", 7), -1, false, cut_short_text},
    {"short_body_then_close_fails",
     27015,
     {{"\x00\x05"
       "abc"},
      0,
      true},
     bytes("vexra\x69\x87", 7),
     -1,
     false,
     cut_short_text},
    {"header_in_two_pieces_fails",
     27015,
     {{bytes("\0", 1), bytes("\0", 1)}, 200, false},
     bytes("vexra\x69\x87", 7),
     -1,
     true,
     cut_short_text},
    {"silent_master_fails_after_the_bound", 27015, {{}, 0, false}, bytes("vexra\x69\x87", 7), -1, true, no_answer_text},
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
    announce_report report;
    EXPECT_EQ(submit_server(c.port, &report), c.want);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), submitting_text);
    std::string why = c.why;
    EXPECT_EQ(report.failure, why.empty() ? why : cause_at(master_host, master.port(), why));
    EXPECT_STREQ(report.master_file, "");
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

// What the operator is told when no exchange can be had, and when master.ini
// is refused or cannot be read. Each case has a network of its own, where
// nothing listens on 127.0.0.79 nor on the built-in 127.0.0.1:30483, and no
// route leads to 192.0.2.1. Where a case has a page, the first announcement
// fetches it from the built-in web1, localhost/master.htm.
struct cause_case {
    const char* name;
    std::string file;          // master.ini
    std::string master_file;   // its cause
    std::string failure;       // the exchange's cause
    const char* link = "";     // master.ini is a link to this instead
    std::string page = "";     // the info page's marker comment
    const char* printed = "";  // the fetch's line
};

void PrintTo(const cause_case& c, std::ostream* os) { *os << c.name; }

const std::string locations = "web1=127.0.0.79/m.htm\r\nweb2=\r\n";
const std::string built_in_refused = "master server 127.0.0.1:30483: refused";
const std::string master_refused = "master.ini not used: master missing or invalid; built-in 127.0.0.1:30483 used.";
// Reading it fails with EIO: the memory at its offset 0 is not mapped.
const char* const unreadable = "/proc/self/mem";
const std::string read_error = "master.ini not used: cannot read it (error 5: Input/output error); ";
const std::string newer_page = "<!--s=103200003 master=127.0.0.5:30500; web1=127.0.0.79/m.htm; web2=; end-->";
const std::string same_page = "<!--s=103200002 master=127.0.0.5:30500; web1=127.0.0.79/m.htm; web2=; end-->";
const std::string page_refused = "master server 127.0.0.5:30500: refused";

const cause_case cause_cases[] = {
    {"refused", "serial=5\r\nmaster=127.0.0.79\r\nmasterport=27900\r\n" + locations, "",
     "master server 127.0.0.79:27900: refused"},
    {"unreachable", "serial=5\r\nmaster=192.0.2.1\r\nmasterport=27900\r\n" + locations, "",
     "master server 192.0.2.1:27900: connect failed (error 101: Network is unreachable)"},
    {"no_serial", "master=127.0.0.79\r\nmasterport=27900\r\n" + locations,
     "master.ini not used: serial missing or invalid; built-in 127.0.0.1:30483 used.", built_in_refused},
    {"master_0", "serial=5\r\nmaster=0.0.0.0\r\nmasterport=27900\r\n" + locations, master_refused, built_in_refused},
    {"master_a_host_name", "serial=5\r\nmaster=master.example.org\r\nmasterport=27900\r\n" + locations, master_refused,
     built_in_refused},
    {"master_the_broadcast_address", "serial=5\r\nmaster=255.255.255.255\r\nmasterport=27900\r\n" + locations,
     master_refused, built_in_refused},
    {"masterport_not_a_number", "serial=5\r\nmaster=127.0.0.79\r\nmasterport=x\r\n" + locations,
     "master.ini not used: masterport missing or invalid; built-in 127.0.0.1:30483 used.", built_in_refused},
    {"no_web1", "serial=5\r\nmaster=127.0.0.79\r\nmasterport=27900\r\nweb2=127.0.0.79/m.htm\r\n",
     "master.ini not used: web1 missing or invalid; built-in 127.0.0.1:30483 used.", built_in_refused},
    {"read_error", "", read_error + "built-in 127.0.0.1:30483 used.", built_in_refused, unreadable},
    {"no_regular_file_is_silent", "", "", built_in_refused, "/"},
    // The address used instead: the page's only when its values were taken.
    {"refused_then_newer_page", "master=127.0.0.79\r\nmasterport=27900\r\n" + locations,
     "master.ini not used: serial missing or invalid; 127.0.0.5:30500 from the info page used.", page_refused, "",
     newer_page, updated_text},
    {"refused_then_same_page", "master=127.0.0.79\r\nmasterport=27900\r\n" + locations,
     "master.ini not used: serial missing or invalid; built-in 127.0.0.1:30483 used.", built_in_refused, "", same_page,
     up_to_date_text},
    {"read_error_then_newer_page", "", read_error + "127.0.0.5:30500 from the info page used.", page_refused,
     unreadable, newer_page, updated_text},
};

class announce_cause : public ::testing::TestWithParam<cause_case> {
  protected:
    work_dir dir;
};

TEST_P(announce_cause, tells_why)
{
    const cause_case& c = GetParam();
    if (!isolate_network())
        GTEST_SKIP() << "no network namespace of its own (needs root)";
    if (c.link[0] != '\0')
        ASSERT_EQ(symlink(c.link, master_file_name), 0);
    else
        write_whole_file(master_file_name, c.file);
    std::unique_ptr<tcp_peer> web;
    if (!c.page.empty())
        web = std::make_unique<tcp_peer>("127.0.0.1", info_page_port,
                                         std::vector<peer_reply>{{{"HTTP/1.1 200 OK\r\n\r\n" + c.page}, 0, true}});
    first_submit = web != nullptr;
    testing::internal::CaptureStdout();
    announce_report report;
    EXPECT_EQ(submit_server(27015, &report), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(submitting_text) + c.printed);
    EXPECT_EQ(report.master_file, c.master_file);
    EXPECT_EQ(report.failure, c.failure);
    if (web) {
        web->stop();
        EXPECT_EQ(web->connections().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, announce_cause, ::testing::ValuesIn(cause_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// No descriptor left: no socket for the exchange, and master.ini cannot be
// opened either, which is told, so the built-in master server is the one named.
TEST(announce_without_descriptors, tells_that_there_was_no_socket)
{
    work_dir dir;
    write_master_ini(nobody, 30483);
    first_submit = false;
    testing::internal::CaptureStdout();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int probe = dup(0);  // the lowest free descriptor: none is left once the limit is there
    ASSERT_GE(probe, 0);
    close(probe);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(probe);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    announce_report report;
    int result = submit_server(27015, &report);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), submitting_text);
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(report.failure, "master server 127.0.0.1:30483: no socket for the exchange (error 24: Too many open "
                                 "files)");
    EXPECT_STREQ(report.master_file, "master.ini not used: cannot read it (error 24: Too many open files); built-in "
                                     "127.0.0.1:30483 used.");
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
