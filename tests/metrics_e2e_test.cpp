// The metrics file as the program writes it: players relayed through
// build/mervyx show in its figures, Debian's promtool accepts the file, a
// game server that goes quiet shows in the silence figure within a write
// while "HLDS running?" still says Yes, and Exit removes the file.
#include "tests/support/process.h"
#include "tests/support/relay_case.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

constexpr int metrics_interval = 10;  // seconds between two writes

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of series (its name and labels, as written) in text, or "" when absent.
std::string value_of(const std::string& text, const std::string& series)
{
    size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos)
        return "";
    at += series.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

// Waits up to ms for a write of path in which series' value passes test.
template <typename Test>
bool wait_for_write(const std::string& path, const std::string& series, Test test, int ms, std::string* text)
{
    for (int waited = 0; waited <= ms; waited += 100) {
        *text = file_text(path);
        std::string value = value_of(*text, series);
        if (!value.empty() && test(value))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}
bool wait_for_value(const std::string& path, const std::string& series, const std::string& value, int ms,
                    std::string* text)
{
    return wait_for_write(
        path, series, [&](const std::string& v) { return v == value; }, ms, text);
}

// promtool's lint of the file, as a monitoring host runs it: its exit code, with its words.
int promtool_check(const std::string& path, std::string* words)
{
    return run_program("/bin/sh", {"-c", "promtool check metrics < \"$0\"", path}, "/", words, 30000);
}

struct metrics_e2e : relay_case {
    std::vector<int> players;
    std::string file = dir + "/run/metrics.prom";

    // The relay on 127.0.0.1 in front of a stand-in, with env added to its environment.
    void start(const std::vector<std::string>& env)
    {
        ASSERT_EQ(mkdir((dir + "/run").c_str(), 0755), 0);
        start_options options;
        options.env = env;
        start_relay_at("127.0.0.1", {.options = options});
    }
    // Each player sends count datagrams, ten at a time so that no socket's
    // buffer overflows, and the stand-in answers each.
    void relay_round_trips(int count)
    {
        for (int first = 0; first < count; first += 10)
            relay_round_trips(first, std::min(count, first + 10));
    }
    void relay_round_trips(int first, int end)
    {
        int count = end - first;
        for (int p : players)
            for (int i = first; i < end; i++)
                ASSERT_EQ(udp_send(p, "in-game " + std::to_string(i), ip, 27015),
                          static_cast<int>(8 + std::to_string(i).size()));
        std::string data;
        peer_address from;
        int echoed = 0;
        while (echoed < count * static_cast<int>(players.size()) &&
               udp_recv_skipping_query(server, &data, &from, 2000)) {
            ASSERT_GT(udp_send(server, data, from.ip, from.port), 0);
            echoed++;
        }
        ASSERT_EQ(echoed, count * static_cast<int>(players.size()));
        for (int p : players)
            for (int i = 0; i < count; i++)
                ASSERT_TRUE(udp_recv(p, &data, &from, 2000)) << "a reply did not come back";
    }
    void TearDown() override
    {
        end_relay();
        for (int p : players)
            fd_close(p);
    }
};

TEST_F(metrics_e2e, players_relayed_show_in_the_file_promtool_accepts_it_and_a_quiet_game_server_shows_at_once)
{
    start({"MERVYX_METRICS_FILE=" + file, "MERVYX_INSTANCE=cs1"});
    std::string text;
    // The first write comes at the process's start.
    ASSERT_TRUE(wait_for_value(file, "mervyx_game_server_silence_seconds{relay=\"cs1\"}", "NaN", 3000, &text)) << text;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The game server answers the watch: "Yes", and the announcement is
    // refused, as no master server listens here.
    ASSERT_EQ(udp_send(server, "I", ip, 27015), 1);
    ASSERT_TRUE(wait_err_line(&relay, "HLDS running? Yes", 3000)) << relay.err;
    for (int i = 0; i < 3; i++)
        players.push_back(udp_open(ip, 0));
    relay_round_trips(100);
    // Bytes: "in-game 0" .. "in-game 99", 10 of 9 bytes and 90 of 10, each way, per player.
    const std::string bytes = std::to_string(3 * (10 * 9 + 90 * 10));
    ASSERT_TRUE(wait_for_value(file, "mervyx_datagrams_relayed_total{relay=\"cs1\",direction=\"to_players\"}", "300",
                               12000, &text))
        << text;
    EXPECT_EQ(value_of(text, "mervyx_datagrams_relayed_total{relay=\"cs1\",direction=\"to_server\"}"), "300");
    EXPECT_EQ(value_of(text, "mervyx_bytes_relayed_total{relay=\"cs1\",direction=\"to_server\"}"), bytes);
    EXPECT_EQ(value_of(text, "mervyx_bytes_relayed_total{relay=\"cs1\",direction=\"to_players\"}"), bytes);
    EXPECT_EQ(value_of(text, "mervyx_entries_taken_total{relay=\"cs1\"}"), "3");
    EXPECT_EQ(value_of(text, "mervyx_players{relay=\"cs1\"}"), "3");
    EXPECT_EQ(value_of(text, "mervyx_entries_free{relay=\"cs1\"}"), "61");
    EXPECT_EQ(value_of(text, "mervyx_game_server_answering{relay=\"cs1\"}"), "1");
    EXPECT_EQ(value_of(text, "mervyx_announcements_total{relay=\"cs1\",outcome=\"refused\"}"), "1");
    EXPECT_EQ(value_of(text, "mervyx_announcement_last_success{relay=\"cs1\"}"), "0");
    EXPECT_EQ(value_of(text, "mervyx_build_info{relay=\"cs1\",version=\"" MERVYX_VERSION "\"}"), "1");
    long long started = std::stoll(value_of(text, "mervyx_start_time_seconds{relay=\"cs1\"}"));
    long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(now - started, 30);
    EXPECT_GE(now - started, 0);
    // Written at most 10 s after the last reply.
    int silence = std::stoi(value_of(text, "mervyx_game_server_silence_seconds{relay=\"cs1\"}"));
    EXPECT_GE(silence, 0);
    EXPECT_LE(silence, metrics_interval);
    std::ofstream(dir + "/with-players.prom") << text;  // kept for a reader of the run

    std::string words;
    EXPECT_EQ(promtool_check(file, &words), 0) << words;

    // The game server falls silent: the next writes tell it, while the watch
    // still shows its last answer.
    ASSERT_TRUE(wait_for_write(
        file, "mervyx_game_server_silence_seconds{relay=\"cs1\"}",
        [](const std::string& v) { return v != "NaN" && std::stoi(v) > 10; }, 25000, &text))
        << text;
    EXPECT_EQ(value_of(text, "mervyx_game_server_answering{relay=\"cs1\"}"), "1");
    pump(&relay, 100);
    size_t field = relay.err.rfind("HLDS running? ");
    EXPECT_EQ(relay.err.substr(field, relay.err.find('\n', field) - field), "HLDS running? Yes") << relay.err;

    // A Stop and Start keeps the counters; Exit removes the file.
    send_command(&relay, "stop");
    ASSERT_TRUE(wait_err_line(&relay, "HLDS running? N/A", 5000)) << relay.err;
    // Stopped, the relay holds no entry, and its counters stand.
    ASSERT_TRUE(wait_for_value(file, "mervyx_players{relay=\"cs1\"}", "0", 12000, &text)) << text;
    EXPECT_EQ(value_of(text, "mervyx_game_server_answering{relay=\"cs1\"}"), "0");
    EXPECT_EQ(value_of(text, "mervyx_entries_taken_total{relay=\"cs1\"}"), "3");
    send_command(&relay, "start");
    ASSERT_TRUE(wait_err_line(&relay, "Start: disabled", 5000)) << relay.err;
    ASSERT_TRUE(wait_for_value(file, "mervyx_game_server_answering{relay=\"cs1\"}", "0", 12000, &text)) << text;
    EXPECT_EQ(value_of(text, "mervyx_datagrams_relayed_total{relay=\"cs1\",direction=\"to_server\"}"), "300");
    ASSERT_TRUE(signal_relay(&relay, SIGTERM));
    EXPECT_EQ(wait_exit(&relay, 5000), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "the file outlived the process";
}

TEST_F(metrics_e2e, a_file_that_cannot_be_written_tells_once_and_the_relay_goes_on)
{
    // No instance: the label is the plain unit's.
    std::string missing = dir + "/gone/metrics.prom";
    start({"MERVYX_METRICS_FILE=" + missing});
    // The first write comes at the process's start, beside the run's lines.
    const std::string pair = "Error: write_metrics_file: " + missing + ": 2\nCause: metrics file " + missing +
                             " not written (error 2: No such file or directory); the last one stays.\n";
    for (int waited = 0; relay.err.find(pair) == std::string::npos && waited < 3000; waited += 100)
        pump(&relay, 100);
    EXPECT_NE(relay.err.find(pair), std::string::npos) << relay.err;
    players.push_back(udp_open(ip, 0));
    relay_round_trips(5);
    // The folder comes: the next write, 10 s later, makes the file, with no line.
    ASSERT_EQ(mkdir((dir + "/gone").c_str(), 0755), 0);
    std::string text;
    ASSERT_TRUE(wait_for_value(missing, "mervyx_datagrams_relayed_total{relay=\"mervyx\",direction=\"to_server\"}", "5",
                               12000, &text))
        << text;
    pump(&relay, 100);
    EXPECT_EQ(count_of(relay.err, "metrics file"), 1u) << relay.err;
}

}  // namespace
