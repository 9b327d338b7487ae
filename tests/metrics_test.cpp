// The metrics file in process: its text for known figures, and its writes,
// one that fails midway on a full tmpfs and the lines a failure gives.
#include "platform/clock.h"
#include "relay/figures.h"
#include "relay/metrics.h"
#include "tests/peers/work_dir.h"
#include "tests/support/recording_front_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Checks the text that form_metrics_text makes from given figures, then the file that
// write_metrics_file puts on disk. The text tests pass their inputs in, from the figures and
// caller counts to the clock reading, start time and labels, so the result can be compared to the
// letter. The file tests go through process-wide state instead: the aimed path, the global
// figures, the held clock and the recorded lines. There aim_metrics has to come before a write can
// succeed, and end_metrics stops the writing again, which the fixture's TearDown does for the test
// that follows.
const metrics_labels mervyx_labels = make_metrics_labels("mervyx", "0.1.0");

// The start time is fixed at 1798970000, and the expected text repeats it. The defaults stand for
// a run in progress; with held false, players and callers show as 0 whatever the figures say.
std::string text_of(const relay_figures& f, const caller_counts& c, std::int32_t now,
                    const metrics_labels& labels = mervyx_labels, bool held = true)
{
    char buf[metrics_text_size];
    int len = form_metrics_text(f, c, held, now, 1798970000, labels, buf, sizeof buf);
    // A negative length has to be caught before the cast, since -1 as a size_t would be a huge
    // count. The marker string matches no expected line, so a text that does not fit fails the
    // comparison and names its cause.
    return len < 0 ? "(does not fit)" : std::string(buf, static_cast<size_t>(len));
}

// Every figure a number of its own, so a figure shown under another's name shows.
void fill_distinct(relay_figures& f, caller_counts& c)
{
    // The sum is 1099511627777; a counter cut to 32 bits would show 1 instead.
    f.to_server = (std::uint64_t{1} << 40) + 1;  // past 32 bits: the counters are 64-bit
    f.to_players = 2;
    f.bytes_to_server = 3;
    f.bytes_to_players = 4;
    // With seven reasons this gives 10 to 16, in index order from no_entry to receive_failed, and
    // stays clear of the 20s used below.
    for (int r = 0; r < drop_reason_count; r++)
        f.dropped[r] = 10 + static_cast<std::uint64_t>(r);
    c.refused = 20;
    c.taken = 21;
    c.confirmed = 22;
    f.entries_silent = 23;
    f.entries_failed = 24;
    c.taken_over = 25;
    f.players_kept = 26;
    f.players_back = 27;
    // Players and callers together decide a third figure, the free entries: 64 - 5 - 7 = 52.
    f.players = 5;
    c.now = 7;
    // The flag marks the reading as present and the low bits hold the time. Read at a clock of
    // 1000, 990 shows as a silence of 10 seconds.
    f.server_heard = heard_flag | 990;
    f.server_answering = 1;
    // Five outcomes give 30 to 34, from listed to failed.
    for (int k = 0; k < announcement_outcome_count; k++)
        f.announcements[k] = 30 + static_cast<std::uint64_t>(k);
    f.last_announcement = 1;
}

TEST(metrics_text, every_figure_under_its_name_with_help_type_and_the_relay_label)
{
    relay_figures f;
    caller_counts c{};
    fill_distinct(f, c);
    // The text is compared whole, so the order of the figures, their HELP and TYPE lines and the
    // final newline count too. A new figure, drop reason or outcome in the output needs its lines
    // here.
    const std::string expected =
        "# HELP mervyx_build_info The program's version, as a label; always 1.\n"
        "# TYPE mervyx_build_info gauge\n"
        "mervyx_build_info{relay=\"mervyx\",version=\"0.1.0\"} 1\n"
        "# HELP mervyx_start_time_seconds When the process started, in seconds since the Unix epoch.\n"
        "# TYPE mervyx_start_time_seconds gauge\n"
        "mervyx_start_time_seconds{relay=\"mervyx\"} 1798970000\n"
        "# HELP mervyx_datagrams_relayed_total Datagrams relayed, by direction.\n"
        "# TYPE mervyx_datagrams_relayed_total counter\n"
        "mervyx_datagrams_relayed_total{relay=\"mervyx\",direction=\"to_server\"} 1099511627777\n"
        "mervyx_datagrams_relayed_total{relay=\"mervyx\",direction=\"to_players\"} 2\n"
        "# HELP mervyx_bytes_relayed_total Bytes of the datagrams relayed, by direction.\n"
        "# TYPE mervyx_bytes_relayed_total counter\n"
        "mervyx_bytes_relayed_total{relay=\"mervyx\",direction=\"to_server\"} 3\n"
        "mervyx_bytes_relayed_total{relay=\"mervyx\",direction=\"to_players\"} 4\n"
        "# HELP mervyx_datagrams_dropped_total Datagrams dropped, by reason.\n"
        "# TYPE mervyx_datagrams_dropped_total counter\n"
        "mervyx_datagrams_dropped_total{relay=\"mervyx\",reason=\"no_entry\"} 10\n"
        "mervyx_datagrams_dropped_total{relay=\"mervyx\",reason=\"not_from_server\"} 11\n"
        "mervyx_datagrams_dropped_total{relay=\"mervyx\",reason=\"too_long\"} 12\n"
        "mervyx_datagrams_dropped_total{relay=\"mervyx\",reason=\"empty\"} 13\n"
        "mervyx_datagrams_dropped_total{relay=\"mervyx\",reason=\"own_socket\"} 14\n"
        "mervyx_datagrams_dropped_total{relay=\"mervyx\",reason=\"send_failed\"} 15\n"
        "mervyx_datagrams_dropped_total{relay=\"mervyx\",reason=\"receive_failed\"} 16\n"
        "# HELP mervyx_newcomers_refused_total Datagrams of new senders dropped for want of an entry (a join or a "
        "query alike).\n"
        "# TYPE mervyx_newcomers_refused_total counter\n"
        "mervyx_newcomers_refused_total{relay=\"mervyx\"} 20\n"
        "# HELP mervyx_players Entries held by players now.\n"
        "# TYPE mervyx_players gauge\n"
        "mervyx_players{relay=\"mervyx\"} 5\n"
        "# HELP mervyx_callers Entries held by callers now: senders the game server has not yet sent an in-game "
        "datagram.\n"
        "# TYPE mervyx_callers gauge\n"
        "mervyx_callers{relay=\"mervyx\"} 7\n"
        "# HELP mervyx_entries_free Entries free now, of 64.\n"
        "# TYPE mervyx_entries_free gauge\n"
        "mervyx_entries_free{relay=\"mervyx\"} 52\n"
        "# HELP mervyx_entries_taken_total Entries taken by new senders, each a caller's until it becomes a "
        "player's.\n"
        "# TYPE mervyx_entries_taken_total counter\n"
        "mervyx_entries_taken_total{relay=\"mervyx\"} 21\n"
        "# HELP mervyx_players_confirmed_total Callers' entries that became a player's: the game server sent them "
        "an in-game datagram.\n"
        "# TYPE mervyx_players_confirmed_total counter\n"
        "mervyx_players_confirmed_total{relay=\"mervyx\"} 22\n"
        "# HELP mervyx_entries_silent_total Entries given up after more than 60 s without a datagram from the game "
        "server.\n"
        "# TYPE mervyx_entries_silent_total counter\n"
        "mervyx_entries_silent_total{relay=\"mervyx\"} 23\n"
        "# HELP mervyx_entries_failed_total Entries given up after a failed send or receive.\n"
        "# TYPE mervyx_entries_failed_total counter\n"
        "mervyx_entries_failed_total{relay=\"mervyx\"} 24\n"
        "# HELP mervyx_entries_taken_over_total Callers' entries given to a newcomer.\n"
        "# TYPE mervyx_entries_taken_over_total counter\n"
        "mervyx_entries_taken_over_total{relay=\"mervyx\"} 25\n"
        "# HELP mervyx_players_kept_total Players' entries taken back after a restart.\n"
        "# TYPE mervyx_players_kept_total counter\n"
        "mervyx_players_kept_total{relay=\"mervyx\"} 26\n"
        "# HELP mervyx_players_back_total Players back on their own resting port.\n"
        "# TYPE mervyx_players_back_total counter\n"
        "mervyx_players_back_total{relay=\"mervyx\"} 27\n"
        "# HELP mervyx_game_server_answering Whether the game server answered the watch's last query: 1 for \"HLDS "
        "running? Yes\", 0 for No and N/A.\n"
        "# TYPE mervyx_game_server_answering gauge\n"
        "mervyx_game_server_answering{relay=\"mervyx\"} 1\n"
        "# HELP mervyx_game_server_silence_seconds Seconds since the last datagram from the game server to any of "
        "the relay's sockets; NaN until the first.\n"
        "# TYPE mervyx_game_server_silence_seconds gauge\n"
        "mervyx_game_server_silence_seconds{relay=\"mervyx\"} 10\n"
        "# HELP mervyx_announcements_total Announcements to the master server, by outcome.\n"
        "# TYPE mervyx_announcements_total counter\n"
        "mervyx_announcements_total{relay=\"mervyx\",outcome=\"listed\"} 30\n"
        "mervyx_announcements_total{relay=\"mervyx\",outcome=\"refused\"} 31\n"
        "mervyx_announcements_total{relay=\"mervyx\",outcome=\"no_answer\"} 32\n"
        "mervyx_announcements_total{relay=\"mervyx\",outcome=\"cut_short\"} 33\n"
        "mervyx_announcements_total{relay=\"mervyx\",outcome=\"failed\"} 34\n"
        "# HELP mervyx_announcement_last_success Whether the last announcement listed the server: 1, or 0 when it "
        "failed; NaN before the first.\n"
        "# TYPE mervyx_announcement_last_success gauge\n"
        "mervyx_announcement_last_success{relay=\"mervyx\"} 1\n";
    // The clock reading of 1000 matters only to the silence line, where it is set against the 990
    // of fill_distinct.
    EXPECT_EQ(text_of(f, c, 1000), expected);
}

// The figures whose line depends on more than one number, each as one line.
struct line_case {
    const char* name;
    // A plain function pointer, so the lambdas given for it cannot capture anything. It alters a
    // relay_figures that is otherwise as constructed.
    void (*set)(relay_figures& f);
    // Signed, because the clock may wrap to negative readings.
    std::int32_t now;
    std::string line;
};

// GoogleTest finds this by argument lookup and uses it when it prints a parameter; without it a
// failing case would be shown as raw bytes.
void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

struct metrics_line : ::testing::TestWithParam<line_case> {};

TEST_P(metrics_line, shows)
{
    relay_figures f;
    GetParam().set(f);
    std::string text = text_of(f, caller_counts{}, GetParam().now);
    // The newlines on both sides make this a match of a whole line, so a value of 1 is not found
    // inside 12. The text opens with a HELP line, so a sample line has a newline before it.
    EXPECT_NE(text.find("\n" + GetParam().line + "\n"), std::string::npos) << text;
}

// In the wrap case the server was heard at 2147483645 and the clock now reads -2147483643. Three
// steps lead from the first to the lowest int and five more to the second, so the silence is 8. A
// plain signed subtraction would overflow there.
INSTANTIATE_TEST_SUITE_P(
    cases, metrics_line,
    ::testing::Values(
        line_case{"silence_is_nan_until_first_heard", [](relay_figures&) {}, 5,
                  "mervyx_game_server_silence_seconds{relay=\"mervyx\"} NaN"},
        // A reading of 0 is a time like any other: heard is the flag, not the value.
        line_case{"silence_since_a_reading_of_zero", [](relay_figures& f) { f.server_heard = heard_flag | 0; }, 12,
                  "mervyx_game_server_silence_seconds{relay=\"mervyx\"} 12"},
        line_case{"silence_across_the_wrap_of_the_clock",
                  [](relay_figures& f) { f.server_heard = heard_flag | static_cast<std::uint32_t>(2147483647 - 2); },
                  -2147483647 - 1 + 5, "mervyx_game_server_silence_seconds{relay=\"mervyx\"} 8"},
        line_case{"last_announcement_nan_before_the_first", [](relay_figures&) {}, 0,
                  "mervyx_announcement_last_success{relay=\"mervyx\"} NaN"},
        line_case{"last_announcement_failed", [](relay_figures& f) { f.last_announcement = 0; }, 0,
                  "mervyx_announcement_last_success{relay=\"mervyx\"} 0"},
        line_case{"all_entries_free", [](relay_figures&) {}, 0, "mervyx_entries_free{relay=\"mervyx\"} 64"},
        line_case{"counter_at_its_64_bit_top", [](relay_figures& f) { f.bytes_to_players = ~std::uint64_t{0}; }, 0,
                  "mervyx_bytes_relayed_total{relay=\"mervyx\",direction=\"to_players\"} 18446744073709551615"}));

TEST(metrics_text, instance_and_version_are_escaped_and_cut_so_no_label_breaks_the_line)
{
    relay_figures f;
    // The name holds a quote, a backslash and a real newline. Each comes out as two characters, a
    // backslash followed by a quote, a backslash or the letter n, so the sample stays on one line.
    std::string text = text_of(f, caller_counts{}, 0, make_metrics_labels("cs\"1\\\nx", "1.0\""));
    EXPECT_NE(text.find("\nmervyx_build_info{relay=\"cs\\\"1\\\\\\nx\",version=\"1.0\\\"\"} 1\n"), std::string::npos)
        << text;
    // Quotes show whether the cut comes before or after the escaping, as each one doubles in
    // length.
    std::string longest(500, '"');
    text = text_of(f, caller_counts{}, 0, make_metrics_labels(longest.c_str(), "v"));
    std::string cut = "relay=\"";
    // The label keeps metrics_label_size - 1 characters of the name, counted before escaping, so
    // it may take twice that many in the text. Cutting the escaped form instead could leave a lone
    // backslash that swallows the closing quote.
    for (int i = 0; i < metrics_label_size - 1; i++)
        cut += "\\\"";
    EXPECT_NE(text.find("\nmervyx_players{" + cut + "\"} 0\n"), std::string::npos);
}

TEST(metrics_text, a_buffer_too_small_gives_no_text)
{
    relay_figures f;
    // Far less than the text needs. The result is -1, not the length of a shortened text.
    char buf[1000];
    EXPECT_EQ(form_metrics_text(f, caller_counts{}, true, 0, 0, mervyx_labels, buf, sizeof buf), -1);
}

// After a Stop the table keeps the run's entries, but their sockets are closed.
TEST(metrics_text, between_runs_no_entry_is_held)
{
    relay_figures f;
    caller_counts c{};
    fill_distinct(f, c);
    // The figures still say 5 players and 7 callers, yet both gauges show 0 and all 64 entries
    // count as free. Totals are not reset by this: entries taken stays at 21.
    std::string text = text_of(f, c, 1000, mervyx_labels, false);
    for (const char* line :
         {"mervyx_players{relay=\"mervyx\"} 0", "mervyx_callers{relay=\"mervyx\"} 0",
          "mervyx_entries_free{relay=\"mervyx\"} 64", "mervyx_entries_taken_total{relay=\"mervyx\"} 21"})
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << text;
}

// ---------------------------------------------------------------------------
// The writes

std::string file_text(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, so tests that need the file to exist
    // check that in another way.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct metrics_file : ::testing::Test {
    work_dir dir;
    // Built from dir, which must therefore be declared first. The relay folder is not made here: a
    // test makes it, mounts over it or leaves it missing on purpose.
    std::string file = dir.path() + "/relay/metrics.prom";
    void SetUp() override
    {
        // Lines are recorded instead of shown, so a test can count them and compare their text.
        use_recording_front_end();
        record_boxes_as_lines(true);
        // Time stands still at 1000 until a test moves it, which lets the hour between failure
        // lines pass at once.
        clock_hold(1000);
    }
    void TearDown() override
    {
        // Also runs after a test that has already called end_metrics, so a second call must do no
        // harm. It clears the aim, which is process-wide and would otherwise reach the next test.
        end_metrics();
        clock_release();
    }
};

TEST_F(metrics_file, a_write_replaces_the_file_whole_with_mode_0644_and_exit_removes_it)
{
    ASSERT_EQ(mkdir((dir.path() + "/relay").c_str(), 0755), 0);
    umask(0077);  // the units' umask: the exporter must still read the file
    // The result is 1 when a file is aimed at, 0 when none is named and -1 when the name is
    // refused.
    ASSERT_EQ(aim_metrics(file.c_str(), "cs1", "0.1.0"), 1);
    // A stale temporary file, or a link planted in its place, is never written through.
    std::string victim = dir.path() + "/victim";
    write_whole_file(victim.c_str(), "keep");
    ASSERT_EQ(symlink(victim.c_str(), (file + ".tmp").c_str()), 0);
    ASSERT_EQ(write_metrics_file(), 0);
    EXPECT_EQ(file_text(victim), "keep");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Under a umask of 0077 a file created with 0644 would end up as 0600, so the mode has to be
    // set apart from the creation.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_NE(file_text(file).find("\nmervyx_players{relay=\"cs1\"} "), std::string::npos);
    EXPECT_NE(access((file + ".tmp").c_str(), F_OK), 0);
    // The figures are global and may carry counts from earlier tests, so this adds to the value
    // and the test compares before with after, not with a fixed number.
    figures.to_server.store(figures.to_server.load() + 7);
    std::string before = file_text(file);
    ASSERT_EQ(write_metrics_file(), 0);
    EXPECT_NE(file_text(file), before);
    EXPECT_EQ(recorded().size(), 0u) << "no line for a write that succeeds";

    end_metrics();
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "the file outlived the process's end";
    // Ending drops the aim as well as the file, so a late write cannot bring the file back.
    EXPECT_EQ(write_metrics_file(), -1) << "a write after the end";
    EXPECT_NE(access(file.c_str(), F_OK), 0);
}

// A tmpfs of 16 KiB in a mount namespace of the test's own, filled but for
// room that part of the file needs: its write fails midway.
bool mount_small_tmpfs(const std::string& at)
{
    // The order matters: unshare gives the process its own mount table, and making every mount
    // private keeps the tmpfs from spreading to the host's. Only then is it mounted. The chain
    // stops at the first step that fails, such as unshare without the needed privilege.
    return mkdir(at.c_str(), 0755) == 0 && unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16k") == 0;
}

TEST_F(metrics_file, a_write_that_fails_midway_leaves_the_last_file_whole_and_tells_once_then_hourly)
{
    std::string folder = dir.path() + "/relay";
    ASSERT_TRUE(mount_small_tmpfs(folder)) << "no mount namespace of its own (needs root)";
    ASSERT_EQ(aim_metrics(file.c_str(), "cs1", "0.1.0"), 1);
    ASSERT_EQ(write_metrics_file(), 0);
    std::string last = file_text(file);
    ASSERT_GT(last.size(), 4096u) << "the file must need more than the page left free";

    // Leave one page free: the new file's first page fits, its second does not.
    {
        std::ofstream filler(folder + "/filler", std::ios::binary);
        std::string page(4096, 'x');
        // Each page is flushed at once, because a full disk shows only when the stream's buffer
        // reaches the file.
        while (filler.write(page.data(), page.size()) && filler.flush()) {
        }
    }
    // The tmpfs has four pages of 4096 bytes. With a text of two pages the filler gets the other
    // two, and cutting it to one page frees exactly one.
    ASSERT_EQ(truncate((folder + "/filler").c_str(), 4096), 0);
    figures.to_players.store(figures.to_players.load() + 1);  // the text to write differs from the last

    EXPECT_EQ(write_metrics_file(), -1);
    EXPECT_EQ(file_text(file), last) << "the last file was not left whole";
    EXPECT_NE(access((file + ".tmp").c_str(), F_OK), 0) << "the half-written temporary file stayed";
    std::vector<shown> lines = recorded();
    // One failure gives two lines: the failing function with the file and error number, then the
    // same error in words with what becomes of the file.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].id, 0);
    EXPECT_EQ(lines[0].text, "write_metrics_file: " + file + ": 28\r\n");
    EXPECT_EQ(lines[1].id, cause_line_id);
    EXPECT_EQ(lines[1].text,
              "metrics file " + file + " not written (error 28: No space left on device); the last one stays.");

    // Failing on: no line within the hour, one after it, with the count.
    clock_hold(1000 + metrics_failure_quiet - 1);
    // One second short of the quiet time, this failure is counted but gives no line.
    EXPECT_EQ(write_metrics_file(), -1);
    EXPECT_EQ(recorded().size(), 2u);
    clock_hold(1000 + metrics_failure_quiet);
    // The count of 2 is the silent failure before and this one; the first failure had its own
    // line. A repeat gives a single line, without the function and error number line.
    EXPECT_EQ(write_metrics_file(), -1);
    lines = recorded();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].text, "metrics file " + file +
                                 " still not written (error 28: No space left on device): 2 writes failed since the "
                                 "last line.");
    EXPECT_EQ(file_text(file), last);

    // Room again: the next write replaces it, without a line.
    ASSERT_EQ(unlink((folder + "/filler").c_str()), 0);
    EXPECT_EQ(write_metrics_file(), 0);
    // The count added to to_players before the failures reaches the file only now.
    EXPECT_NE(file_text(file), last);
    EXPECT_EQ(recorded().size(), 3u);
}

TEST_F(metrics_file, a_folder_that_is_missing_gives_the_pair_with_its_cause)
{
    // Aiming does not look at the folder, so a missing one shows only at the first write.
    ASSERT_EQ(aim_metrics(file.c_str(), "cs1", "0.1.0"), 1);
    EXPECT_EQ(write_metrics_file(), -1);
    std::vector<shown> lines = recorded();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "write_metrics_file: " + file + ": 2\r\n");
    EXPECT_EQ(lines[1].text,
              "metrics file " + file + " not written (error 2: No such file or directory); the last one stays.");
}

TEST_F(metrics_file, no_file_named_writes_none_and_a_name_too_long_is_refused)
{
    EXPECT_EQ(aim_metrics(nullptr, "mervyx", "0.1.0"), 0);
    // An empty name means the same as a null one: no metrics file, and no error.
    EXPECT_EQ(aim_metrics("", "mervyx", "0.1.0"), 0);
    EXPECT_EQ(write_metrics_file(), -1);
    // The name part alone has metrics_name_size characters, so the whole path is too long wherever
    // the work folder lies.
    std::string long_name = dir.path() + "/" + std::string(metrics_name_size, 'm');
    EXPECT_EQ(aim_metrics(long_name.c_str(), "mervyx", "0.1.0"), -1);
    // A refused name leaves nothing aimed at, not a shortened path. The refusal is told by the
    // return value alone, as no line is recorded.
    EXPECT_EQ(write_metrics_file(), -1);
    EXPECT_EQ(recorded().size(), 0u);
}

}  // namespace
