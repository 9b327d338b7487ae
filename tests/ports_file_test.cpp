// The ports file of a Windows service, in process with the clocks held: its
// rows as a start reads them (untrusted: malformed, duplicated, on another
// address, on the relay's own ports, too old), the writes' cadence, and a
// start after a crash that gives each player its old port back.
#include "platform/clock.h"
#include "platform/net.h"
#include "relay/entries.h"
#include "relay/metrics.h"
#include "relay/ports_file.h"
#include "relay/ports_text.h"
#include "relay/rests.h"
#include "relay/take_back.h"
#include "tests/peers/work_dir.h"
#include "tests/support/engine.h"
#include "tests/support/recording_front_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string ip = "127.0.5.20";
constexpr std::int64_t wall = 1798970000;  // the write's wall clock
constexpr std::int32_t now = 5000;         // the reading process's seconds clock

// ---------------------------------------------------------------------------
// The rows

// The rows that a start file_age seconds after the write gives back, each as
// "<player> <internal port> <age>".
std::vector<std::string> given_back(const std::string& text, std::int64_t file_age)
{
    port_row rows[ports_row_max];
    int n = read_ports_text(text.data(), static_cast<int>(text.size()), now, wall + file_age, rows);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) {
        char player[address_text_size];
        net_address_text(&rows[i].player, player);
        out.push_back(std::string(player) + " " + std::to_string(rows[i].port) + " " +
                      std::to_string(seconds_between(now, rows[i].since)));
    }
    return out;
}

const std::string header = "mervyx-ports-1\nwritten " + std::to_string(wall) + "\n";

struct rows_case {
    const char* name;
    std::vector<std::string> lines;  // after the header, each with its LF
    std::vector<std::string> back;   // read 10 s after the write
};

// One good row beside each bad one: a bad row read as good shows as a row
// given back, or drops the good one as its duplicate.
const std::string good = "entry 0 198.51.100.1:1 " + ip + ":27150";
const std::string good_back = "198.51.100.1:1 27150 10";

const rows_case row_cases[] = {
    {"entry_and_rest",
     {"entry 5 203.0.113.7:27005 " + ip + ":27105", "rest 203.0.113.9:27005 " + ip + ":27101 12"},
     {"203.0.113.7:27005 27105 10", "203.0.113.9:27005 27101 22"}},
    {"malformed",
     {good,
      "entry 1 203.0.113.1:27005 " + ip + ":27101 ",
      "entry 01 203.0.113.2:27005 " + ip + ":27102",
      "entry 64 203.0.113.3:27005 " + ip + ":27103",
      "entry 4 203.0.113.4:027005 " + ip + ":27104",
      "entry 5 203.0.113.5 " + ip + ":27105",
      "entry 6  203.0.113.6:27005 " + ip + ":27106",
      "entry 7 203.0.113.256:27005 " + ip + ":27107",
      "entry 8 203.0.113.8:65536 " + ip + ":27108",
      "entry 9 203.0.113.9:27005 " + ip + ":27109\r",
      "entry -9 203.0.113.10:27005 " + ip + ":27110",
      "Entry 11 203.0.113.11:27005 " + ip + ":27111",
      "port 12 203.0.113.12:27005 " + ip + ":27112",
      "rest 203.0.113.13:27005 " + ip + ":27113",
      "rest 203.0.113.14:27005 " + ip + ":27114 -1",
      "rest 203.0.113.15:27005 " + ip + ":27115 61",
      "rest 203.0.113.16:27005 " + ip + ":27116 5 5",
      "entry 17 203.0.113.17:27005 " + ip + ":27117" + std::string(200, ' '),
      std::string("entry 18 203.0.113.18:27005 ") + '\0' + ip + ":27118",
      ""},
     {good_back}},
    {"duplicated",
     {good, "entry 1 203.0.113.1:27005 " + ip + ":27101", "entry 2 203.0.113.1:27005 " + ip + ":27102",
      "entry 3 203.0.113.3:27005 " + ip + ":27103", "rest 203.0.113.4:27005 " + ip + ":27103 5",
      "entry 5 203.0.113.5:27005 " + ip + ":27105", "entry 5 203.0.113.6:27005 " + ip + ":27106",
      "rest 203.0.113.7:27005 " + ip + ":27107 5", "rest 203.0.113.7:27005 " + ip + ":27107 5",
      // A clash with a row refused for its address still drops both.
      "entry 8 203.0.113.8:27005 " + ip + ":27108", "entry 9 203.0.113.8:27005 127.0.5.21:27109"},
     {good_back}},
    {"not_the_relays_own_address_or_a_port_of_its_own",
     {good, "entry 1 203.0.113.1:27005 127.0.5.21:27101",
      // One row for each, as two that name one port would drop each other.
      "entry 2 203.0.113.2:27005 " + ip + ":27016", "rest 203.0.113.3:27005 " + ip + ":27015 5",
      "entry 6 203.0.113.6:27005 " + ip + ":0", "entry 7 203.0.113.7:0 " + ip + ":27107"},
     {good_back}},
    {"rests_that_have_ended_meanwhile",
     {good, "rest 203.0.113.1:27005 " + ip + ":27101 49", "rest 203.0.113.2:27005 " + ip + ":27102 50"},
     {good_back, "203.0.113.1:27005 27101 59"}},
};

class ports_rows : public ::testing::TestWithParam<rows_case> {
  protected:
    void SetUp() override { place_relay(ip); }
};

TEST_P(ports_rows, only_good_rows_on_the_relays_own_address_come_back)
{
    std::string text = header;
    for (const std::string& line : GetParam().lines)
        text += line + "\n";
    EXPECT_EQ(given_back(text, 10), GetParam().back);
}

INSTANTIATE_TEST_SUITE_P(ports_file, ports_rows, ::testing::ValuesIn(row_cases),
                         [](const ::testing::TestParamInfo<rows_case>& info) { return info.param.name; });

TEST(ports_file_header, a_file_59_s_old_is_read_and_one_61_s_old_or_of_another_version_is_not)
{
    place_relay(ip);
    const std::string rows = good + "\nrest 203.0.113.1:27005 " + ip + ":27101 0\n";
    EXPECT_EQ(given_back(header + rows, 59),
              (std::vector<std::string>{"198.51.100.1:1 27150 59", "203.0.113.1:27005 27101 59"}));
    EXPECT_EQ(given_back(header + rows, 0).size(), 2u);
    struct refused {
        const char* why;
        std::string text;
        std::int64_t file_age;
    };
    const refused cases[] = {
        {"60 s old", header + rows, 60},
        {"61 s old", header + rows, 61},
        {"from the future", header + rows, -1},
        {"another version", "mervyx-ports-2\nwritten " + std::to_string(wall) + "\n" + rows, 10},
        {"no written line", "mervyx-ports-1\n" + rows, 10},
        {"a written line with a leading zero", "mervyx-ports-1\nwritten 0" + std::to_string(wall) + "\n" + rows, 10},
        {"CR LF", "mervyx-ports-1\r\nwritten " + std::to_string(wall) + "\r\n" + rows, 10},
        {"empty", "", 10},
    };
    for (const refused& c : cases)
        EXPECT_EQ(given_back(c.text, c.file_age), std::vector<std::string>{}) << c.why;
}

TEST(ports_file_header, rows_past_the_64th_are_not_read)
{
    place_relay(ip);
    std::string text = header;
    std::vector<std::string> first_64;
    for (int i = 0; i < 65; i++) {
        std::string player = "203.0.113." + std::to_string(i + 1) + ":27005";
        text += "rest " + player + " " + ip + ":" + std::to_string(27100 + i) + " 1\n";
        if (i < 64)
            first_64.push_back(player + " " + std::to_string(27100 + i) + " 11");
    }
    EXPECT_EQ(given_back(text, 10), first_64);
    // A malformed row counts among the 64 too: nothing past them is read.
    std::string junk = header;
    for (int i = 0; i < 64; i++)
        junk += "junk\n";
    EXPECT_EQ(given_back(junk + good + "\n", 10), std::vector<std::string>{});
}

TEST(ports_file_text, what_the_writer_forms_reads_back_with_each_rests_age)
{
    place_relay(ip);
    port_row rows[] = {
        {5, test_address("203.0.113.7", 27005), 27105, 0},
        {-1, test_address("203.0.113.9", 27005), 27101, 1000 - 12},
        {-1, test_address("203.0.113.10", 27005), 27102, 1000 - 60},  // has ended: left out
    };
    char text[ports_text_size];
    int len = form_ports_text(rows, 3, 1000, wall, text, sizeof text);
    ASSERT_GT(len, 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(len)),
              header + "entry 5 203.0.113.7:27005 " + ip + ":27105\nrest 203.0.113.9:27005 " + ip + ":27101 12\n");
    EXPECT_EQ(given_back(std::string(text, static_cast<size_t>(len)), 3),
              (std::vector<std::string>{"203.0.113.7:27005 27105 3", "203.0.113.9:27005 27101 15"}));
    EXPECT_EQ(form_ports_text(rows, 3, 1000, wall, text, 60), -1);
}

// ---------------------------------------------------------------------------
// The writes and the read at a start

class ports_file_test : public engine_test {
  protected:
    ports_file_test() : engine_test(ip, 1000) {}
    void SetUp() override
    {
        engine_test::SetUp();
        clock_hold_wall(wall);
        file = isolation->folder() + "/ports.dat";
        aim_ports_file(file.c_str());
    }
    void TearDown() override
    {
        aim_ports_file(nullptr);
        engine_test::TearDown();
    }
    // A new sender takes an entry and the game server takes it into the game.
    int join(const ipv4_address& player)
    {
        int index = take_entry(&player);
        EXPECT_GE(index, 0);
        if (index >= 0)
            confirm_player(index);
        return index;
    }
    // The process ends without a word: its entries and rests are gone.
    void crash()
    {
        free_all_entries();
        clear_rests();
    }
    std::string file;
};

TEST_F(ports_file_test, changes_are_written_at_most_once_a_second_and_the_file_at_least_every_10_s)
{
    const ipv4_address a = test_address("203.0.113.1", 27005), b = test_address("203.0.113.2", 27005),
                       c = test_address("203.0.113.3", 27005);
    // Until the first run's set-up has read the file, the writer leaves it alone.
    write_whole_file(file.c_str(), "a crash's file");
    join(a);
    publish_ports();
    EXPECT_EQ(write_ports_when_due(), 0);
    EXPECT_EQ(read_text(file), "a crash's file");
    resume_ports(false);

    struct step {
        std::int32_t at;
        const ipv4_address* joins;  // null: nothing changes
        int written;
        int entries;  // rows in the file after the step
    };
    const step steps[] = {
        {1000, nullptr, 1, 1}, {1000, nullptr, 0, 1},  // the first write, then nothing new
        {1001, &b, 1, 2},                              // a change a second later
        {1001, &c, 0, 2},                              // and one within that second waits
        {1002, nullptr, 1, 3},                         //
        {1011, nullptr, 0, 3},                         // unchanged: not before 10 s
        {1012, nullptr, 1, 3},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.at);
        clock_hold(s.at);
        clock_hold_wall(wall + s.at - 1000);
        if (s.joins != nullptr)
            join(*s.joins);
        publish_ports();
        EXPECT_EQ(write_ports_when_due(), s.written);
        std::string text = read_text(file);
        EXPECT_EQ(text.rfind("mervyx-ports-1\nwritten ", 0), 0u) << text;
        int rows = 0;
        for (size_t at = text.find("\nentry "); at != std::string::npos; at = text.find("\nentry ", at + 1))
            rows++;
        EXPECT_EQ(rows, s.entries) << text;
    }
    EXPECT_EQ(read_text(file), "mervyx-ports-1\nwritten " + std::to_string(wall + 12) + "\nentry 0 203.0.113.1:27005 " +
                                   ip + ":27100\nentry 1 203.0.113.2:27005 " + ip +
                                   ":27101\nentry 2 203.0.113.3:27005 " + ip + ":27102\n");
}

// Players A, B and C on 27100 to 27102; B left a second before the write. The
// process crashes, and a new one starts file_age seconds after the write: the
// players come back in the other order.
struct crash_case {
    std::int64_t file_age;
    std::vector<std::string> lines;  // C's, B's and A's
};

class ports_after_a_crash : public ports_file_test, public ::testing::WithParamInterface<crash_case> {};

TEST_P(ports_after_a_crash, give_each_player_its_old_port_back_within_60_s)
{
    const ipv4_address a = test_address("203.0.113.1", 27005), b = test_address("203.0.113.2", 27005),
                       c = test_address("203.0.113.3", 27005);
    resume_ports(false);
    join(a);
    join(b);
    join(c);
    clock_hold(1009);
    free_silent_player(1, 61);
    clock_hold(1010);
    publish_ports();
    ASSERT_EQ(write_ports_when_due(), 1);

    crash();
    aim_ports_file(file.c_str());
    use_recording_front_end();
    clock_hold(now);
    clock_hold_wall(wall + GetParam().file_age);
    ASSERT_EQ(take_back_sockets(), no_socket);
    for (const ipv4_address* p : {&c, &b, &a})
        join(*p);
    EXPECT_EQ(texts_shown(player_line_id), GetParam().lines);
}

const std::string via = " via " + ip + ":";
INSTANTIATE_TEST_SUITE_P(
    ports_file, ports_after_a_crash,
    ::testing::Values(
        crash_case{58,
                   {"Player back: 203.0.113.3:27005" + via + "27102", "Player back: 203.0.113.2:27005" + via + "27101",
                    "Player back: 203.0.113.1:27005" + via + "27100"}},
        // B's rest was a second old at the write: 60 s now.
        crash_case{59,
                   {"Player back: 203.0.113.3:27005" + via + "27102", "Player: 203.0.113.2:27005" + via + "27101",
                    "Player back: 203.0.113.1:27005" + via + "27100"}},
        crash_case{61,
                   {"Player: 203.0.113.3:27005" + via + "27100", "Player: 203.0.113.2:27005" + via + "27101",
                    "Player: 203.0.113.1:27005" + via + "27102"}}),
    [](const ::testing::TestParamInfo<crash_case>& info) { return std::to_string(info.param.file_age) + "_s_old"; });

// A start that got sockets handed over (a holder's) reads no file, and
// neither does a later run of the process that read it.
TEST_F(ports_file_test, a_start_with_sockets_handed_over_and_a_later_run_read_none)
{
    const ipv4_address a = test_address("203.0.113.1", 27005);
    resume_ports(false);
    join(a);
    publish_ports();
    ASSERT_EQ(write_ports_when_due(), 1);
    crash();
    aim_ports_file(file.c_str());
    resume_ports(true);
    EXPECT_EQ(find_rest(&a), nullptr);

    aim_ports_file(file.c_str());
    resume_ports(false);
    ASSERT_NE(find_rest(&a), nullptr);
    clear_rests();
    resume_ports(false);
    EXPECT_EQ(find_rest(&a), nullptr);
}

// The metrics writer's thread writes the file as this thread, standing in for
// the relay thread, hands it changes.
TEST_F(ports_file_test, the_metrics_writer_writes_what_the_relay_thread_hands_it)
{
    const std::string metrics = isolation->folder() + "/metrics.prom";
    start_metrics(metrics.c_str(), "cs1", "0.1.0", file.c_str());
    resume_ports(false);
    // Waits up to 5 s for the file to hold text.
    auto wait_for = [this](const std::string& text) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (read_text(file).find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return read_text(file);
    };
    const std::string a = "\nentry 0 203.0.113.1:27005 " + ip + ":27100\n";
    const std::string b = "\nentry 1 203.0.113.2:27005 " + ip + ":27101\n";
    join(test_address("203.0.113.1", 27005));
    publish_ports();
    EXPECT_NE(wait_for(a).find(a), std::string::npos) << read_text(file);
    clock_hold(1001);
    join(test_address("203.0.113.2", 27005));
    publish_ports();
    EXPECT_NE(wait_for(b).find(b), std::string::npos) << read_text(file);
    end_metrics();
    EXPECT_NE(read_text(file).find(a), std::string::npos) << "Exit removed the ports file";
}

}  // namespace
