// The relay's own log in this process: the lines' stamps and bytes, the
// turn-over at its size, and the diagnostic lines it takes from standard
// output. ctest runs each case in a process of its own (the log is one per
// process).
#include "platform/log_file.h"
#include "platform/clock.h"
#include "platform/diag.h"
#include "relay/limited_lines.h"

#include "tests/peers/work_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

// The file's lines without their stamps; every line must carry one and end with CR LF.
std::vector<std::string> texts_of(const std::string& file)
{
    std::vector<std::string> texts;
    const std::regex stamped(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) ([^\r\n]*)\r\n)");
    std::string rest = file;
    std::smatch m;
    while (!rest.empty()) {
        EXPECT_TRUE(std::regex_search(rest, m, stamped, std::regex_constants::match_continuous)) << "at: " << rest;
        if (m.empty())
            break;
        texts.push_back(m[2]);
        rest = m.suffix();
    }
    return texts;
}

TEST(log_file, each_line_gets_a_stamp_and_crlf_and_loses_its_cr_bytes)
{
    work_dir dir;
    ASSERT_EQ(log_open("relay.log"), 0);
    const std::string text = "Player: 127.0.0.1:5000 via 127.0.0.1:27100\nStart: disabled\n";
    log_write(text.data(), text.size());
    // The diagnostic lines' own ends: LF CR, CR LF, and one without an end.
    for (const char* diag : {"Submitting server.\n\r", "Updated master server with new information.\r\n", "no end"})
        log_write(diag, std::string(diag).size());
    EXPECT_EQ(
        texts_of(read_whole_file("relay.log").value_or("")),
        (std::vector<std::string>{"Player: 127.0.0.1:5000 via 127.0.0.1:27100", "Start: disabled", "Submitting server.",
                                  "Updated master server with new information.", "no end"}));
}

TEST(log_file, appends_to_what_an_earlier_run_wrote)
{
    work_dir dir;
    write_whole_file("relay.log", "2027-01-01 00:00:00 earlier\r\n");
    ASSERT_EQ(log_open("relay.log"), 0);
    log_write("later\n", 6);
    EXPECT_EQ(texts_of(read_whole_file("relay.log").value_or("")), (std::vector<std::string>{"earlier", "later"}));
}

// Past its size the file becomes relay.log.1, replacing the older one, and no
// line is split between the two.
TEST(log_file, turns_over_at_its_size_and_keeps_one_older_file)
{
    work_dir dir;
    constexpr long limit = 200;
    ASSERT_EQ(log_open("relay.log", limit), 0);
    const std::string stamp_and_end(22, '.');  // "YYYY-MM-DD hh:mm:ss " and CR LF
    std::vector<std::string> written;
    for (int i = 0; i < 20; i++) {
        std::string line = "line " + std::to_string(i) + " of twenty, some thirty bytes";
        written.push_back(line);
        line += '\n';
        log_write(line.data(), line.size());
    }
    std::string now = read_whole_file("relay.log").value_or("");
    std::string older = read_whole_file("relay.log.1").value_or("");
    EXPECT_LE(now.size(), static_cast<size_t>(limit));
    EXPECT_LE(older.size(), static_cast<size_t>(limit));
    EXPECT_GT(older.size(), static_cast<size_t>(limit) - (written[0].size() + stamp_and_end.size()))
        << "the older file was turned over only once a line no longer fitted";
    std::vector<std::string> kept = texts_of(older);
    std::vector<std::string> newest = texts_of(now);
    kept.insert(kept.end(), newest.begin(), newest.end());
    ASSERT_LE(kept.size(), written.size());
    // The two files hold the last lines written, in order; the ones before were dropped.
    EXPECT_EQ(kept, std::vector<std::string>(written.end() - static_cast<long>(kept.size()), written.end()));
    EXPECT_LT(kept.size(), written.size()) << "an older file than relay.log.1 was kept somewhere";
    EXPECT_FALSE(read_whole_file("relay.log.2"));
}

// A turn-over whose rename fails (relay.log.1 is a folder with a file in it,
// as a viewer's hold on the file makes it fail on Windows) loses nothing: the
// lines go on into relay.log up to twice its size, and are counted past that.
// The rename is tried again a minute later, not sooner; once it succeeds, the
// new file tells first how many lines were left out.
TEST(log_file, a_failed_turn_over_keeps_every_line_and_tries_again_a_minute_later)
{
    work_dir dir;
    constexpr long limit = 200;
    clock_hold(1000);
    ASSERT_TRUE(std::filesystem::create_directory("relay.log.1"));
    write_whole_file("relay.log.1/held", "x");
    ASSERT_EQ(log_open("relay.log", limit), 0);
    std::vector<std::string> written;
    auto write = [&](int i) {
        std::string line = "line " + std::to_string(i + 10) + " of the log, 50 bytes";  // and the stamp, and CR LF
        written.push_back(line);
        line += '\n';
        log_write(line.data(), line.size());
    };
    // Four lines fill the 200 bytes; four more take it to twice that; two more are left out.
    for (int i = 0; i < 10; i++)
        write(i);
    std::string held = read_whole_file("relay.log").value_or("");
    EXPECT_EQ(held.size(), static_cast<size_t>(2 * limit));
    EXPECT_EQ(texts_of(held), std::vector<std::string>(written.begin(), written.begin() + 8));

    // Free to rename now, but the minute has not passed: one more left out.
    std::filesystem::remove_all("relay.log.1");
    clock_hold(1059);
    write(10);
    EXPECT_EQ(read_whole_file("relay.log"), held);
    EXPECT_FALSE(std::filesystem::exists("relay.log.1"));

    clock_hold(1060);
    write(11);
    clock_release();
    EXPECT_EQ(read_whole_file("relay.log.1"), held);
    EXPECT_EQ(texts_of(read_whole_file("relay.log").value_or("")),
              (std::vector<std::string>{"Log: 3 lines left out, as the log could not be turned over", written[11]}));
}

// The service has no standard output: its diagnostic lines, the limited ones
// included, go to the log once it is open.
TEST(log_file, diagnostic_lines_go_to_the_open_log)
{
    work_dir dir;
    ASSERT_EQ(log_open("relay.log"), 0);
    testing::internal::CaptureStdout();
    diag_write("Submitting server.\n\r");
    diag_write_limited(no_entries_lines, "handle_external_to_internal: no internal entries left\r\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(
        texts_of(read_whole_file("relay.log").value_or("")),
        (std::vector<std::string>{"Submitting server.", "handle_external_to_internal: no internal entries left"}));
}

}  // namespace
