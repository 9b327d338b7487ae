// master.ini and the announcement against the real program: the file outlives
// a web host outage, is read only when it is a regular file, is rewritten
// without following a planted link and with the old file's permission bits,
// and an announcement ends within 5 seconds at the master.
// Each test has an address of its own in 127.0.0.170-179: relay and game server
// there, the web host on its port 80 and the master server on 27900.
#include "master/announce.h"
#include "master/info_page.h"
#include "master/master_file.h"
#include "tests/peers/tcp_peer.h"
#include "tests/peers/work_dir.h"
#include "tests/support/process.h"
#include "tests/support/relay_case.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr std::uint16_t master_port = 27900;
const std::string no_reply = std::string("\x00\x00", 2);
const std::string submitting = submitting_text;
const std::string updated = updated_text;

void put_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ini(const std::string& master_ip, const std::string& web1, const std::string& web2)
{
    return "serial=103200002\r\nmaster=" + master_ip + "\r\nmasterport=" + std::to_string(master_port) +
           "\r\nweb1=" + web1 + "\r\nweb2=" + web2 + "\r\nhl_path=/srv/hl\r\n";
}

// An info page with a newer serial that names the master server on ip.
std::string newer_page(const std::string& ip)
{
    return "HTTP/1.1 200 OK\r\n\r\n<html><!--s=103200010 master=" + ip + ":" + std::to_string(master_port) +
           "; web1=" + ip + "/master.htm; web2=; end-->";
}

// What master.ini holds after newer_page was taken.
std::string rewritten(const std::string& ip)
{
    return "# master.ini - Tarnwick master server info\r\n# don't edit it, you'll fsck it up :)\r\n\r\n"
           "serial=103200010\r\nmaster=" +
           ip + "\r\nmasterport=" + std::to_string(master_port) + "\r\nweb1=" + ip +
           "/master.htm\r\nweb2=\r\nhl_path=/srv/hl\r\n";
}

class master_e2e : public relay_case {
  protected:
    std::string at(const char* name) const { return dir + "/" + name; }

    // A fresh working folder for case on 127.0.0.n, filled by prepare, then the
    // relay and its game server; gives once the relay has sent its first query.
    // The window's "Server public? N/A" is passed over.
    void start(int n, const std::string& name, const std::function<void()>& prepare)
    {
        end_relay();
        dir = make_test_dir(case_folder_name() + "_" + name);
        prepare();
        start_relay_at(loopback(n), {.until = "Server public? N/A"});
        std::string got;
        peer_address from;
        ASSERT_TRUE(udp_recv(server, &got, &from, 5000)) << relay.err;
        ASSERT_EQ(got, game_server_query());
    }
    // The game server answers, which starts an announcement.
    void answer() { udp_send(server, "answer", ip, 27015); }
    // Waits for the next "Server public?" line: its value, or "" when none came.
    std::string next_outcome(int ms)
    {
        auto end = clock_type::now() + std::chrono::milliseconds(ms);
        const std::string key = "Server public? ";
        for (;;) {
            std::size_t nl;
            while ((nl = relay.err.find('\n', relay.err_seen)) != std::string::npos) {
                std::string line = relay.err.substr(relay.err_seen, nl - relay.err_seen);
                relay.err_seen = nl + 1;
                if (line.starts_with(key))
                    return line.substr(key.size());
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count();
            if (left <= 0)
                return "";
            pump(&relay, static_cast<int>(left));
        }
    }
    // Standard output once want has come (or after a second): a stray line
    // written with it is part of what comes back.
    const std::string& out_after_lines(const std::string& want)
    {
        (void)wait_out_text(&relay, want, 1000);
        return relay.out;
    }
    // One player's datagram relayed to the game server and back.
    bool round_trip()
    {
        int player = udp_open(ip, 0);
        udp_send(player, "player", ip, 27015);
        std::string got;
        peer_address from;
        bool there = udp_recv_skipping_query(server, &got, &from, 3000) && got == "player";
        if (there)
            udp_send(server, got, ip, from.port);
        bool back = there && udp_recv(player, &got, &from, 3000) && got == "player";
        fd_close(player);
        return back;
    }
};

// A web host that is down, or a location that names no path, never costs the
// operator's master.ini: the fetch fails quietly and every later announcement
// still goes to the master server the file names.
TEST_F(master_e2e, failed_fetches_keep_master_ini)
{
    struct kept_case {
        const char* name;
        std::string web1, web2;
        std::vector<std::string> fetched;  // paths the web host is asked for
    };
    const std::string host = loopback(170);
    const kept_case cases[] = {
        {"web1_without_path", host, host + "/b.htm", {}},
        {"failed_web1_empty_web2", host + "/a.htm", "", {"/a.htm"}},
        {"failed_web1_web2_without_path", host + "/a.htm", host, {"/a.htm"}},
    };
    for (const kept_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first announcement is taken; the second is closed without a reply.
        tcp_peer master(host.c_str(), master_port, {{{no_reply}}, {{}, 0, true}}, 7);
        // A page without the marker: the fetch from it fails.
        tcp_peer web(host.c_str(), 80, {{{"HTTP/1.1 404 Not Found\r\n\r\n"}}});
        const std::string file = ini(host, c.web1, c.web2);
        start(170, c.name, [&] { put_file(at(master_file_name), file); });

        answer();
        EXPECT_EQ(next_outcome(5000), "Yes");
        answer();
        EXPECT_EQ(next_outcome(5000), "No");
        EXPECT_TRUE(wait_err_line(&relay, "Cause: master server " + host + ":27900: reply cut short", 1000))
            << "the second announcement went elsewhere than master.ini's master server: " << relay.err;
        EXPECT_EQ(out_after_lines(submitting + submitting), submitting + submitting) << "nothing printed for the fetch";
        EXPECT_EQ(read_whole_file(at(master_file_name).c_str()), file);
        end_relay();
        master.stop();
        web.stop();
        EXPECT_EQ(master.connections().size(), 2u);
        std::vector<std::string> requests;
        for (const peer_connection& seen : web.connections())
            requests.push_back(seen.request);
        std::vector<std::string> want;
        for (const std::string& path : c.fetched)
            want.push_back("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        EXPECT_EQ(requests, want);
    }
}

// The master server's header comes after 3 s and its body after 6 s: each wait
// alone is short, but the exchange as a whole is cut at 5 s, and the relay is
// relaying again.
TEST_F(master_e2e, slow_master_is_cut_at_5_seconds_in_all)
{
    const std::string host = loopback(173);
    tcp_peer master(host.c_str(), master_port, {peer_reply{{"", std::string("\x00\x05", 2), "hello"}, 3000, true}}, 7);
    start(173, "slow", [&] { put_file(at(master_file_name), ini(host, host + "/a.htm", "")); });
    auto began = clock_type::now();
    answer();
    EXPECT_EQ(next_outcome(10000), "No");
    auto held = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - began).count();
    std::printf("slow master: announcement over after %lld ms\n", static_cast<long long>(held));
    EXPECT_LT(held, 6500) << "the announcement was bounded per step, not as a whole";
    EXPECT_TRUE(round_trip());
}

// A web1 that runs into its 15 s leaves web2 its own 15 s: the page from web2
// is still taken.
TEST_F(master_e2e, web2_is_fetched_after_a_slow_web1)
{
    const std::string host = loopback(174);
    peer_reply endless{{"HTTP/1.1 200 OK\r\n\r\n<html>"}, 1000, true};
    for (int i = 0; i < 20; i++)
        endless.pieces.push_back("x");
    tcp_peer web(host.c_str(), 80, {endless, {{newer_page(host)}}});
    tcp_peer master(host.c_str(), master_port, {{{no_reply}}}, 7);
    start(174, "slow_web1", [&] { put_file(at(master_file_name), ini(host, host + "/a.htm", host + "/b.htm")); });
    answer();
    EXPECT_EQ(next_outcome(15000 + 5000 + 5000), "Yes");
    EXPECT_EQ(out_after_lines(submitting + updated), submitting + updated);
    web.stop();
    ASSERT_EQ(web.connections().size(), 2u);
    EXPECT_EQ(web.connections()[1].request, "GET /b.htm HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
}

// A master.ini that is no regular file counts as missing: a FIFO without a
// writer cannot hold the announcement, nor can an endless device keep it
// reading. The announcement ends, and Stop is honoured.
TEST_F(master_e2e, master_ini_that_is_no_regular_file_counts_as_missing)
{
    struct odd_case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const odd_case cases[] = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"link_to_dev_zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        {"folder", [](const std::string& p) { fs::create_directory(p); }},
    };
    for (const odd_case& c : cases) {
        SCOPED_TRACE(c.name);
        start(175, c.name, [&] { c.make(at(master_file_name)); });
        answer();
        EXPECT_NE(next_outcome(10000), "") << "the announcement never ended";
        EXPECT_TRUE(round_trip());
        send_command(&relay, "stop");
        EXPECT_TRUE(wait_err_line(&relay, "Start: enabled", 5000));
        end_relay();
    }
}

// A master.ini.tmp planted beside master.ini, as a link or a leftover file, is
// replaced, never written through: the link's target stays as it was, and
// master.ini becomes a regular file with the page's values.
TEST_F(master_e2e, rewrite_never_follows_a_planted_temporary_file)
{
    struct planted_case {
        const char* name;
        bool link;                          // a link to victim, else a plain file
        std::optional<std::string> victim;  // the link's target before; nothing: missing
    };
    const planted_case cases[] = {
        {"link_to_a_file", true, "precious\n"},
        {"link_to_nowhere", true, std::nullopt},
        {"stale_file", false, "half written"},
    };
    const std::string host = loopback(177);
    for (const planted_case& c : cases) {
        SCOPED_TRACE(c.name);
        tcp_peer web(host.c_str(), 80, {{{newer_page(host)}}});
        tcp_peer master(host.c_str(), master_port, {{{no_reply}}}, 7);
        start(177, c.name, [&] {
            put_file(at(master_file_name), ini(host, host + "/a.htm", ""));
            if (!c.link) {
                put_file(at(master_temp_name), *c.victim);
                return;
            }
            if (c.victim)
                put_file(at("victim"), *c.victim);
            fs::create_symlink(at("victim"), at(master_temp_name));
        });
        answer();
        EXPECT_EQ(next_outcome(5000), "Yes");
        EXPECT_EQ(out_after_lines(submitting + updated), submitting + updated);
        if (c.link) {
            EXPECT_EQ(read_whole_file(at("victim").c_str()), c.victim) << "written through the link";
        }
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at(master_file_name))));
        EXPECT_EQ(read_whole_file(at(master_file_name).c_str()), rewritten(host));
        EXPECT_FALSE(fs::exists(fs::symlink_status(at(master_temp_name))));
        end_relay();
    }
}

// The rewritten master.ini keeps the old file's permission bits, whatever the
// process's umask would give a new file.
TEST_F(master_e2e, rewrite_keeps_the_permission_bits)
{
    struct mode_case {
        const char* name;
        mode_t old_mode;
        mode_t mask;
    };
    const mode_case cases[] = {
        {"owner_only", 0600, 022},
        {"group_reads", 0640, 022},
        {"wider_than_the_umask", 0666, 077},
    };
    const std::string host = loopback(178);
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.name);
        tcp_peer web(host.c_str(), 80, {{{newer_page(host)}}});
        tcp_peer master(host.c_str(), master_port, {{{no_reply}}}, 7);
        mode_t saved = umask(c.mask);  // the relay inherits it
        start(178, c.name, [&] {
            put_file(at(master_file_name), ini(host, host + "/a.htm", ""));
            ASSERT_EQ(chmod(at(master_file_name).c_str(), c.old_mode), 0);
        });
        umask(saved);
        answer();
        EXPECT_EQ(next_outcome(5000), "Yes");
        EXPECT_EQ(out_after_lines(submitting + updated), submitting + updated);
        struct stat st {};
        ASSERT_EQ(stat(at(master_file_name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.old_mode);
        EXPECT_EQ(read_whole_file(at(master_file_name).c_str()), rewritten(host));
        end_relay();
    }
}

}  // namespace
