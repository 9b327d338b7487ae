// master.ini: reading over the defaults, and writing it back whole.
#include "master/master_file.h"
#include "platform/net.h"
#include "tests/peers/work_dir.h"
#include "tests/support/master_record.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const record_text defaults = {103200002, default_master_text, 30483, default_web1, default_web2};

// Fills the global record directly, without the reader, so that the write tests do not depend on
// parsing. It also puts junk into the record before a read, to show that nothing of it survives.
void set_record(std::uint32_t serial, const char* master, std::uint16_t port, const char* web1, const char* web2)
{
    // Has to come before the assignments. It also zeroes the bytes behind the end of each text,
    // which snprintf leaves alone.
    std::memset(&master_info, 0, sizeof master_info);
    master_info.serial = serial;
    master_info.master_addr = net_inet_addr(master);
    master_info.master_port = port;
    std::snprintf(master_info.web1, sizeof master_info.web1, "%s", web1);
    std::snprintf(master_info.web2, sizeof master_info.web2, "%s", web2);
}

void set_hl_path(const char* text) { std::snprintf(hl_path, sizeof hl_path, "%s", text); }

// A record that passes all four tests, in the order the writer uses.
const std::string valid_lines = "serial=103200007\r\n"
                                "master=127.0.0.60\r\n"
                                "masterport=27900\r\n"
                                "web1=127.0.0.61/m.htm\r\n"
                                "web2=127.0.0.62/b/m.htm\r\n";
const record_text valid = {103200007, "127.0.0.60", 27900, "127.0.0.61/m.htm", "127.0.0.62/b/m.htm"};

// valid_lines with one line replaced (or, with an empty replacement, left out).
std::string valid_with(const std::string& key, const std::string& line)
{
    std::string out;
    std::size_t at = 0;
    while (at < valid_lines.size()) {
        // Takes the line end along: the first line is 16 characters, so end is 18 and the next
        // round starts at "master=". The search cannot fail, because valid_lines ends with a line
        // end.
        std::size_t end = valid_lines.find("\r\n", at) + 2;
        std::string one = valid_lines.substr(at, end - at);
        // The "=" belongs to the comparison: without it the key "master" would also replace the
        // masterport line. The replacement goes in as it stands, so it must bring its own line
        // end.
        out += one.starts_with(key + "=") ? line : one;
        at = end;
    }
    return out;
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

class master_file : public ::testing::Test {
  protected:
    work_dir dir;
};

// ---------------------------------------------------------------------------
// Reading

struct read_case {
    // Becomes the last part of the gtest test name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::optional<std::string> file;  // nothing: no master.ini at all
    record_text want;
    std::string want_hl_path;  // hl_path is "before" when the read starts
};

// gtest finds this overload by argument type and uses it to print the parameter. Without it, a
// failure would show the struct as raw bytes.
void PrintTo(const read_case& c, std::ostream* os) { *os << c.name; }

class master_file_read : public ::testing::TestWithParam<read_case> {
  protected:
    work_dir dir;
};

TEST_P(master_file_read, gives_the_record_and_hl_path)
{
    const read_case& c = GetParam();
    // Without a file the read has to cope with a missing master.ini, which is a different case
    // from an empty one.
    if (c.file)
        write_whole_file(master_file_name, *c.file);
    // Whatever the record held before the read must be gone after it.
    set_record(5, "127.0.0.77", 5, "junk/junk", "junk/junk");
    // A marker: a case that wants "before" checks that the read did not touch hl_path, while
    // empty_hl_path wants it emptied.
    set_hl_path("before");
    read_master_file();
    expect_record(c.want);
    EXPECT_EQ(std::string(hl_path), c.want_hl_path);
}

// 2 + 97 = 99 characters, the longest location a read accepts; the case with 98 letters makes 100
// and is ignored. It is a named string because the expected record keeps only the pointer from
// c_str(), which a temporary would leave dangling.
const std::string web1_99 = "h/" + repeat('a', 97);

// valid_lines, one long comment line and then line, so that the file is
// master_file_max + past bytes long: the last past bytes lie beyond the bound.
std::string line_at_the_bound(const std::string& line, std::size_t past)
{
    // pad counts the comment line with its two line end characters, hence the pad - 2 below.
    // valid_lines has 103 characters and "masterport=0" with its line end 14, so with past = 0 the
    // pad is master_file_max - 117. With past = 3 only "masterport=" lies within the bound; a key
    // without a value is ignored, and the earlier port 27900 stands.
    std::size_t pad = static_cast<std::size_t>(master_file_max) + past - valid_lines.size() - line.size();
    return valid_lines + repeat('#', pad - 2) + "\r\n" + line;
}
// The first 511 characters are "hl_path=" (8) and 503 times p. The other 89 start with
// "serial=99", so they count as a line of their own and set the serial to 99; the q's behind the
// number are ignored.
const std::string long_line = "hl_path=" + repeat('p', 503) + "serial=99" + repeat('q', 80);  // 600 characters

const read_case read_cases[] = {
    {"no_file_gives_defaults", std::nullopt, defaults, "before"},
    {"written_order", valid_lines, valid, "before"},
    {"keys_in_any_order_between_comments_and_empty_lines",
     "# a comment\r\n\r\nweb2=127.0.0.62/b/m.htm\r\nmasterport=27900\r\n; other=1\r\n\r\nweb1=127.0.0.61/m.htm\r\n"
     "serial=103200007\r\n# more\r\nmaster=127.0.0.60\r\n",
     valid, "before"},
    {"line_feeds_without_carriage_returns",
     "serial=103200007\nmaster=127.0.0.60\nmasterport=27900\nweb1=127.0.0.61/m.htm\nweb2=127.0.0.62/b/m.htm\n", valid,
     "before"},
    {"last_line_without_line_end",
     valid_lines + "serial=8",
     {8, valid.master, valid.port, valid.web1, valid.web2},
     "before"},
    {"hl_path_only_keeps_defaults", "hl_path=C:\\games\\hl\r\n", defaults, "C:\\games\\hl"},
    {"hl_path_counts_even_when_the_record_is_dropped", valid_with("serial", "serial=0\r\n") + "hl_path=x y\r\n",
     defaults, "x y"},
    {"hl_path_keeps_blanks_and_inner_carriage_return", "hl_path=  a b\rc  \r\r\n\r\n", defaults, "  a b\rc  "},
    {"empty_hl_path", "hl_path=\r\n", defaults, ""},
    {"masterport_65536_is_port_0_and_rejected", valid_with("masterport", "masterport=65536\r\n"), defaults, "before"},
    {"masterport_minus_1_is_65535",
     valid_with("masterport", "masterport=-1\r\n"),
     {valid.serial, valid.master, 65535, valid.web1, valid.web2},
     "before"},
    {"masterport_65537_keeps_low_bits",
     valid_with("masterport", "masterport= +65537\r\n"),
     {valid.serial, valid.master, 1, valid.web1, valid.web2},
     "before"},
    {"masterport_not_a_number_is_ignored", valid_with("masterport", "masterport=abc\r\n"), defaults, "before"},
    {"serial_0_is_rejected", valid_with("serial", "serial=0\r\n"), defaults, "before"},
    {"missing_serial_is_rejected", valid_with("serial", ""), defaults, "before"},
    {"master_0_is_rejected", valid_with("master", "master=0.0.0.0\r\n"), defaults, "before"},
    {"missing_master_is_rejected", valid_with("master", ""), defaults, "before"},
    {"master_without_value_is_ignored", valid_with("master", "master=\r\n"), defaults, "before"},
    {"missing_web1_is_rejected", valid_with("web1", ""), defaults, "before"},
    {"empty_web1_is_ignored", valid_with("web1", "web1=   \r\n"), defaults, "before"},
    {"missing_web2_gives_empty_web2",
     valid_with("web2", ""),
     {valid.serial, valid.master, valid.port, valid.web1, ""},
     "before"},
    {"host_name_as_master_is_rejected", valid_with("master", "master=master.example.org\r\n"), defaults, "before"},
    {"broadcast_address_as_master_is_rejected", valid_with("master", "master=255.255.255.255\r\n"), defaults, "before"},
    {"all_ones_in_another_form_is_rejected", valid_with("master", "master=0xffffffff\r\n"), defaults, "before"},
    {"value_is_one_word_after_blanks",
     valid_with("web1", "web1= \t127.0.0.61/a.htm and more\r\n"),
     {valid.serial, valid.master, valid.port, "127.0.0.61/a.htm", valid.web2},
     "before"},
    {"keys_with_blank_in_front_or_other_case_are_ignored",
     valid_lines + " serial=5\r\nSERIAL=6\r\nserial =8\r\nWeb1=x/y\r\nMASTER=127.0.0.9\r\n", valid, "before"},
    {"numbers_may_be_signed_and_follow_blanks",
     valid_with("serial", "serial=  +42\r\n"),
     {42, valid.master, valid.port, valid.web1, valid.web2},
     "before"},
    {"last_matching_occurrence_wins",
     valid_lines + "serial=5\r\nserial=6\r\nserial=x\r\nmasterport=\r\n",
     {6, valid.master, valid.port, valid.web1, valid.web2},
     "before"},
    {"negative_serial_is_its_32_bits",
     valid_with("serial", "serial=-2147483647\r\n"),
     {0x80000001u, valid.master, valid.port, valid.web1, valid.web2},
     "before"},
    {"line_of_600_is_read_as_511_then_89",
     valid_lines + long_line + "\r\n",
     {99, valid.master, valid.port, valid.web1, valid.web2},
     repeat('p', 503)},
    {"line_that_ends_at_1_mib_is_read", line_at_the_bound("masterport=0\r\n", 0), defaults, "before"},
    {"reading_stops_after_1_mib", line_at_the_bound("masterport=0\r\n", 3), valid, "before"},
    {"location_of_99_characters_fits",
     valid_with("web1", "web1=" + web1_99 + "\r\n"),
     {valid.serial, valid.master, valid.port, web1_99.c_str(), valid.web2},
     "before"},
    {"location_of_100_characters_is_ignored", valid_lines + "web1=h/" + repeat('a', 98) + "\r\n", valid, "before"},
    {"location_with_a_control_character_is_ignored", valid_lines + "web1=h/a\x01/b\r\nweb2=h/\x7f\r\n", valid,
     "before"},
    {"only_long_web2_line_leaves_web2_empty",
     valid_with("web2", "web2=h/" + repeat('a', 200) + "\r\n"),
     {valid.serial, valid.master, valid.port, valid.web1, ""},
     "before"},
};

INSTANTIATE_TEST_SUITE_P(cases, master_file_read, ::testing::ValuesIn(read_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The key that made a read refuse the file, read after read: the first of
// serial, master, masterport and web1 that is missing or invalid, and none
// once a file is taken or there is none.
TEST_F(master_file, a_refused_file_names_its_first_unfit_key)
{
    struct refusal {
        std::optional<std::string> file;
        const char* key;
    };
    const refusal reads[] = {
        {valid_with("web1", ""), "web1"},
        {valid_lines, nullptr},
        {valid_with("serial", "serial=0\r\n") + "web1=\r\n", "serial"},
        {std::nullopt, nullptr},
        {valid_with("master", ""), "master"},
        {valid_with("master", "master=master.example.org\r\n"), "master"},
        {valid_with("masterport", "masterport=65536\r\n"), "masterport"},
        {"hl_path=only\r\n", "serial"},
    };
    for (const refusal& r : reads) {
        std::filesystem::remove(master_file_name);
        if (r.file)
            write_whole_file(master_file_name, *r.file);
        read_master_file();
        EXPECT_STREQ(master_file_refused, r.key) << r.file.value_or("no file");
    }
}

// ---------------------------------------------------------------------------
// Writing

const char written_valid[] = "# master.ini - Tarnwick master server info\r\n"
                             "# don't edit it, you'll fsck it up :)\r\n"
                             "\r\n"
                             "serial=103200007\r\n"
                             "master=127.0.0.60\r\n"
                             "masterport=27900\r\n"
                             "web1=127.0.0.61/m.htm\r\n"
                             "web2=\r\n"
                             "hl_path=C:\\Program Files\\hl \r\n";

TEST_F(master_file, writes_nine_lines_with_cr_lf)
{
    // The empty web2 must still get its line, "web2=", in the written file.
    set_record(valid.serial, valid.master, valid.port, valid.web1, "");
    // The blank at the end is deliberate: hl_path is written to its last character, and the reader
    // keeps blanks as well.
    set_hl_path("C:\\Program Files\\hl ");
    write_master_file();
    EXPECT_EQ(read_whole_file(master_file_name), written_valid);
    // The text goes through a temporary file, which must be gone after a successful write.
    EXPECT_FALSE(std::filesystem::exists(master_temp_name));
}

TEST_F(master_file, replaces_an_older_file)
{
    // 2012 bytes, far longer than the new text, so writing over the old content without cutting it
    // off would leave a tail of # behind.
    write_whole_file(master_file_name, "serial=1\r\n" + repeat('#', 2000) + "\r\n");
    set_record(valid.serial, valid.master, valid.port, valid.web1, "");
    set_hl_path("C:\\Program Files\\hl ");
    write_master_file();
    EXPECT_EQ(read_whole_file(master_file_name), written_valid);
}

TEST_F(master_file, defaults_read_back_the_same)
{
    // A read without a file leaves hl_path alone, so the empty value expected in the last line has
    // to be set here.
    set_hl_path("");
    read_master_file();
    write_master_file();
    EXPECT_EQ(read_whole_file(master_file_name), "# master.ini - Tarnwick master server info\r\n"
                                                 "# don't edit it, you'll fsck it up :)\r\n"
                                                 "\r\n"
                                                 "serial=103200002\r\n"
                                                 "master=127.0.0.1\r\n"
                                                 "masterport=30483\r\n"
                                                 "web1=localhost/master.htm\r\n"
                                                 "web2=127.0.0.1/backup/master.htm\r\n"
                                                 "hl_path=\r\n");
    // Different values in every field, so that the record checked below can only come from the
    // second read.
    set_record(1, "127.0.0.9", 1, "x/y", "x/y");
    read_master_file();
    expect_record(defaults);
}

TEST_F(master_file, serial_with_top_bit_set_is_written_negative_and_read_back)
{
    // As a signed 32-bit number 0xFFFFFFFE is 4294967294 - 4294967296 = -2. Port 65535 is the
    // highest there is and must not turn negative in the same way.
    set_record(0xFFFFFFFEu, "127.0.0.60", 65535, "127.0.0.61/m.htm", "127.0.0.62/m.htm");
    write_master_file();
    // The line ends on both sides make the search match a whole line, not part of a longer number.
    EXPECT_NE(read_whole_file(master_file_name)->find("\r\nserial=-2\r\n"), std::string::npos);
    std::memset(&master_info, 0, sizeof master_info);
    read_master_file();
    expect_record({0xFFFFFFFEu, "127.0.0.60", 65535, "127.0.0.61/m.htm", "127.0.0.62/m.htm"});
}

TEST_F(master_file, location_with_blank_reads_back_to_the_blank)
{
    set_record(7, "127.0.0.60", 27900, "127.0.0.61/a b.htm", "");
    write_master_file();
    read_master_file();
    expect_record({7, "127.0.0.60", 27900, "127.0.0.61/a", ""});
}

TEST_F(master_file, hl_path_outlives_the_file)
{
    write_whole_file(master_file_name, valid_lines + "hl_path=/srv/hl\r\n");
    read_master_file();
    std::filesystem::remove(master_file_name);
    // Now there is no file: the record falls back to the defaults while hl_path keeps what the
    // first read gave it. The write below then carries it into a new file.
    read_master_file();
    expect_record(defaults);
    EXPECT_STREQ(hl_path, "/srv/hl");
    write_master_file();
    EXPECT_NE(read_whole_file(master_file_name)->find("\r\nhl_path=/srv/hl\r\n"), std::string::npos);
}

TEST_F(master_file, serial_0_writes_nothing)
{
    // Only the serial is unfit here, so it alone must stop the write. A read would refuse such a
    // file as well.
    set_record(0, "127.0.0.60", 27900, "127.0.0.61/m.htm", "");
    write_master_file();
    EXPECT_FALSE(std::filesystem::exists(master_file_name));
    // The second half: an existing file must be neither replaced nor emptied.
    write_whole_file(master_file_name, "old content");
    write_master_file();
    EXPECT_EQ(read_whole_file(master_file_name), "old content");
}

TEST_F(master_file, failed_write_keeps_the_old_file)
{
    const std::string old = valid_lines + "hl_path=old\r\n";
    write_whole_file(master_file_name, old);
    set_record(9, "127.0.0.60", 27900, "127.0.0.61/m.htm", "127.0.0.62/m.htm");
    // A file size limit below the new file's length makes the writes fail part way,
    // as a full disk would. The signal would otherwise end the test.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Copies the hard limit too and lowers only the soft one. An unprivileged process could not
    // raise a lowered hard limit again.
    rlimit small = saved;
    // The first comment line takes 44 bytes and the second 39, so the limit of 60 falls inside the
    // second, before any key is written.
    small.rlim_cur = 60;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    write_master_file();
    // The limit holds for the whole process, so it is lifted before the checks, whose output may
    // go to a file as well.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(read_whole_file(master_file_name), old);
    EXPECT_FALSE(std::filesystem::exists(master_temp_name));
}

TEST_F(master_file, new_file_gets_the_process_default_mode)
{
    set_record(valid.serial, valid.master, valid.port, valid.web1, "");
    // The expected modes are 0644, 0600 and 0666. A temporary file made by mkstemp would have 0600
    // under each mask and fail for the first and the last.
    for (mode_t mask : {022, 077, 0}) {
        std::filesystem::remove(master_file_name);
        mode_t saved = umask(mask);
        write_master_file();
        // The mask belongs to the process, so it is put back before an assertion can leave the
        // test.
        umask(saved);
        struct stat st {};
        ASSERT_EQ(stat(master_file_name, &st), 0) << mask;
        // The & 0777 drops the file type bits that st_mode also holds. On failure the mask is
        // printed in decimal, so 022 shows as 18.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << mask;
    }
}

TEST_F(master_file, unopenable_temporary_file_keeps_the_old_file)
{
    write_whole_file(master_file_name, "old content");
    // A directory under the temporary name makes opening it for writing fail, even for root, whom
    // file permissions would not stop.
    std::filesystem::create_directory(master_temp_name);
    set_record(9, "127.0.0.60", 27900, "127.0.0.61/m.htm", "");
    write_master_file();
    EXPECT_EQ(read_whole_file(master_file_name), "old content");
    // The directory is empty, so a clean-up with remove() would delete it. After a failed open the
    // writer must leave alone what it did not create.
    EXPECT_TRUE(std::filesystem::is_directory(master_temp_name));
}

}  // namespace
