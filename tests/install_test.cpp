// What the operator gets: what `make install` puts where for a prefix, the
// unit as systemd's own tools judge it, the service's command line run as
// systemd would run it from the installed unit and settings file, and the
// Windows zip.
#include "master/master_file.h"
#include "platform/net.h"
#include "tests/peers/work_dir.h"
#include "tests/support/process.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string test_name() { return "install_" + case_folder_name(); }

// Runs make's target of the source tree on this build folder, as an operator
// runs it, without remaking the build itself. Variables of an enclosing make
// (the test run's own) do not reach it.
int run_make(const std::string& target, const std::vector<std::string>& vars, const std::string& dir,
             std::string* output)
{
    std::vector<std::string> args = {"-E", "env", "--unset=MAKEFLAGS", "--unset=MFLAGS", "--unset=MAKELEVEL"};
    for (const char* word : {"make", "-s", "-C", MERVYX_SOURCE_DIR, "-o", "build", "-o", "windows"})
        args.push_back(word);
    args.push_back(target);
    args.insert(args.end(), vars.begin(), vars.end());
    return run_program(MERVYX_CMAKE, args, dir, output);
}

// `make install` of the build under root with prefix, as a package build does
// (DESTDIR); an empty root installs at the prefix itself. The edition is
// make's default (desktop) unless given.
void install_into(const std::string& root, const std::string& prefix, const std::string& edition = "")
{
    std::string output;
    std::vector<std::string> vars = {std::string("BUILD=") + MERVYX_BINARY_DIR, "PREFIX=" + prefix, "DESTDIR=" + root};
    if (!edition.empty())
        vars.push_back("EDITION=" + edition);
    int code = run_make("install", vars, root.empty() ? MERVYX_BINARY_DIR : root, &output);
    ASSERT_EQ(code, 0) << output;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The value of key in a unit file or desktop entry ("Key=value" lines); empty
// when the key is missing.
std::string value_of(const std::string& text, const std::string& key)
{
    for (const std::string& line : lines_of(text))
        if (line.rfind(key + "=", 0) == 0)
            return trim(line.substr(key.size() + 1));
    return "";
}

// What systemd takes from an EnvironmentFile: KEY=VALUE lines, comments and
// blank lines skipped, surrounding quotes removed.
std::map<std::string, std::string> read_environment_file(const std::string& path)
{
    std::map<std::string, std::string> vars;
    for (const std::string& raw : lines_of(read_text(path))) {
        std::string line = trim(raw);
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == ';' || eq == std::string::npos)
            continue;
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        vars[trim(line.substr(0, eq))] = value;
    }
    return vars;
}

// The value of a variable, empty when it is not set.
std::string variable(const std::map<std::string, std::string>& vars, const std::string& name)
{
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
}

// A word's variables replaced: "${NAME}" and "$NAME" by the value, "$$" by
// "$". This replaces wherever systemd does and more, never less, so a setting
// that could become part of the shell's command text shows up here.
std::string replace_variables(const std::string& word, const std::map<std::string, std::string>& vars)
{
    auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '$' || i + 1 == word.size()) {
            out += word[i];
        } else if (word[i + 1] == '$') {
            out += '$';
            ++i;
        } else if (word[i + 1] == '{' && word.find('}', i + 2) != std::string::npos) {
            size_t close = word.find('}', i + 2);
            out += variable(vars, word.substr(i + 2, close - i - 2));
            i = close;
        } else if (name_char(word[i + 1])) {
            size_t end = i + 1;
            while (end < word.size() && name_char(word[end]))
                ++end;
            out += variable(vars, word.substr(i + 1, end - i - 1));
            i = end - 1;
        } else {
            out += word[i];
        }
    }
    return out;
}

// ExecStart as systemd turns it into the program's arguments. The line is
// split at blanks, '...' and "..." group a word, a backslash takes the next
// character as it is; then a word that is exactly "$NAME" becomes the value
// split at blanks (no word when it is empty), and in every other word the
// variables are replaced within it.
std::vector<std::string> expand_command_line(const std::string& command, const std::map<std::string, std::string>& vars)
{
    std::vector<std::string> raw;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
            in_word = true;
        } else if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == ' ' || c == '\t') {
            if (in_word)
                raw.push_back(word);
            word.clear();
            in_word = false;
        } else {
            in_word = true;
            if (c == '\'' || c == '"')
                quote = c;
            else
                word += c;
        }
    }
    if (in_word)
        raw.push_back(word);

    std::vector<std::string> words;
    for (const std::string& w : raw) {
        bool whole_variable = w.size() > 1 && w[0] == '$' &&
                              w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_",
                                                  1) == std::string::npos;
        if (whole_variable) {
            std::istringstream split(variable(vars, w.substr(1)));
            for (std::string part; split >> part;)
                words.push_back(part);
        } else {
            words.push_back(replace_variables(w, vars));
        }
    }
    return words;
}

// The operator's edit of a settings line: "name=..." becomes "name=value".
bool edit_setting(const std::string& path, const std::string& name, const std::string& value)
{
    std::string edited;
    bool found = false;
    for (const std::string& line : lines_of(read_text(path))) {
        if (line.rfind(name + "=", 0) == 0) {
            edited += name + "=" + value + "\n";
            found = true;
        } else {
            edited += line + "\n";
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << edited;
    return found;
}

// The operator deletes the line "name=...".
bool delete_setting(const std::string& path, const std::string& name)
{
    std::string kept;
    bool found = false;
    for (const std::string& line : lines_of(read_text(path))) {
        if (line.rfind(name + "=", 0) == 0)
            found = true;
        else
            kept += line + "\n";
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kept;
    return found;
}

bool is_executable_file(const std::string& path)
{
    return fs::is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}

// Little-endian numbers of a file's bytes, 0 past its end.
std::uint64_t le(const std::string& bytes, size_t at, size_t size)
{
    std::uint64_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v |= at + i < bytes.size() ? std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i) : 0;
    return v;
}

// The section names of a 64-bit ELF file; none when it is no such file.
std::vector<std::string> elf_section_names(const std::string& path)
{
    std::string f = read_text(path);
    std::vector<std::string> names;
    if (f.size() < 64 || f.compare(0, 5,
                                   "\x7f"
                                   "ELF\x02") != 0)
        return names;
    std::uint64_t table = le(f, 0x28, 8), entry = le(f, 0x3a, 2), count = le(f, 0x3c, 2), strings = le(f, 0x3e, 2);
    if (strings >= count || table + count * entry > f.size())
        return names;
    std::uint64_t text = le(f, table + strings * entry + 0x18, 8);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t at = text + le(f, table + i * entry, 4);
        if (at < f.size())
            names.push_back(f.c_str() + at);
    }
    return names;
}

// The number of COFF symbols a Windows program carries (what strip removes),
// or -1 when the file is no PE program.
long long pe_symbol_count(const std::string& path)
{
    std::string f = read_text(path);
    if (f.compare(0, 2, "MZ") != 0)
        return -1;
    std::uint64_t pe = le(f, 0x3c, 4);
    if (pe + 24 > f.size() || f.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return -1;
    return static_cast<long long>(le(f, pe + 16, 4));
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

struct prefix_case {
    const char* prefix;
    const char* settings;  // where the service's settings file belongs
};

void PrintTo(const prefix_case& c, std::ostream* os) { *os << c.prefix; }

struct installing : ::testing::TestWithParam<prefix_case> {};

// ---------------------------------------------------------------------------

TEST_P(installing, puts_every_file_where_the_host_looks_for_it)
{
    const prefix_case& c = GetParam();
    std::string root = make_test_dir(test_name());
    ASSERT_NO_FATAL_FAILURE(install_into(root, c.prefix));
    std::string p = root + c.prefix;

    EXPECT_TRUE(is_executable_file(p + "/bin/mervyx"));
    // Stripped: the program's code without its symbol table and debug data.
    std::vector<std::string> sections = elf_section_names(p + "/bin/mervyx");
    EXPECT_TRUE(contains(sections, ".text"));
    EXPECT_FALSE(contains(sections, ".symtab"));
    EXPECT_FALSE(contains(sections, ".debug_info"));
    for (const char* file :
         {"/share/man/man1/mervyx.1.gz", "/share/applications/mervyx.desktop",
          "/share/icons/hicolor/scalable/apps/mervyx.svg", "/share/icons/hicolor/48x48/apps/mervyx.png",
          "/share/doc/mervyx-desktop/copyright", "/share/doc/mervyx-common/copyright",
          "/share/doc/mervyx/mervyx-fail2ban.conf", "/share/doc/mervyx/mervyx-fail2ban-jail.local",
          "/share/doc/mervyx/README.md", "/share/doc/mervyx/master.ini.example", "/share/doc/mervyx/instance.conf",
          "/lib/systemd/system/mervyx.service", "/lib/systemd/system/mervyx@.service"})
        EXPECT_TRUE(fs::is_regular_file(p + file) && fs::file_size(p + file) > 0) << file;
    EXPECT_TRUE(fs::is_regular_file(root + c.settings)) << c.settings;
    // Each page and picture the README links to lies beside the installed
    // copy, but for the source tree's licence file (the installed copyright
    // file holds the licence) and benchmarks.
    std::string readme = read_text(p + "/share/doc/mervyx/README.md");
    for (size_t at = 0; (at = readme.find("](", at)) != std::string::npos;) {
        at += 2;
        std::string link = readme.substr(at, readme.find(')', at) - at);
        if (link[0] == '#' || link.find("://") != std::string::npos || link == "LICENSE" ||
            link.rfind("bench/", 0) == 0)
            continue;
        EXPECT_TRUE(fs::is_regular_file(p + "/share/doc/mervyx/" + link)) << link;
    }
    // The instances' settings folder, for the operator to fill.
    std::string instances = fs::path(c.settings).parent_path().parent_path().string() + "/mervyx";
    EXPECT_TRUE(fs::is_directory(root + instances)) << instances;

    // The man page is compressed, as man and Debian expect.
    std::string man = read_text(p + "/share/man/man1/mervyx.1.gz");
    EXPECT_EQ(man.substr(0, 2), "\x1f\x8b");

    // A PNG of the size of the folder it stands in.
    std::string png = read_text(p + "/share/icons/hicolor/48x48/apps/mervyx.png");
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x30\0\0\0\x30", 8));

    // Both units start this prefix's start shell, which becomes this prefix's
    // program, and read the settings file where this install put it: the
    // template its instance's, also named to the start shell so that a missing
    // one is reported. Each works in the state folder that systemd keeps for
    // it, where master.ini lies: an instance in a folder of its own.
    std::string start = std::string(c.prefix) + "/libexec/mervyx/mervyx-start";
    EXPECT_TRUE(is_executable_file(root + start)) << start;
    EXPECT_NE(read_text(root + start).find("\nexec " + std::string(c.prefix) + "/bin/mervyx "), std::string::npos);
    const std::string instance_settings = instances + "/%i.conf";
    struct unit_wiring {
        const char* file;
        std::string exec_start;
        std::string settings;
        bool per_instance;
    };
    for (const unit_wiring& w :
         {unit_wiring{"mervyx.service", start, c.settings, false},
          unit_wiring{"mervyx@.service", start + " " + instance_settings, instance_settings, true}}) {
        SCOPED_TRACE(w.file);
        std::string unit = read_text(p + "/lib/systemd/system/" + w.file);
        EXPECT_EQ(value_of(unit, "ExecStart"), w.exec_start);
        EXPECT_EQ(value_of(unit, "EnvironmentFile"), "-" + w.settings);
        std::string state = value_of(unit, "StateDirectory");
        EXPECT_EQ(value_of(unit, "WorkingDirectory"), "/var/lib/" + state);
        EXPECT_EQ(state.find("%i") != std::string::npos, w.per_instance) << state;
    }

    // The desktop entry starts the program by name and shows the installed icon.
    std::string desktop = read_text(p + "/share/applications/mervyx.desktop");
    EXPECT_EQ(value_of(desktop, "Exec"), "mervyx");
    EXPECT_EQ(value_of(desktop, "Icon"), "mervyx");
    std::string output;
    EXPECT_EQ(run_program("/usr/bin/desktop-file-validate", {p + "/share/applications/mervyx.desktop"}, root, &output),
              0)
        << output;
}

TEST_P(installing, a_new_install_keeps_the_operators_settings)
{
    const prefix_case& c = GetParam();
    std::string root = make_test_dir(test_name());
    ASSERT_NO_FATAL_FAILURE(install_into(root, c.prefix));
    ASSERT_TRUE(edit_setting(root + c.settings, "ADDRESS", "192.0.2.7"));
    ASSERT_NO_FATAL_FAILURE(install_into(root, c.prefix));
    EXPECT_EQ(read_environment_file(root + c.settings)["ADDRESS"], "192.0.2.7");
}

INSTANTIATE_TEST_SUITE_P(prefixes, installing,
                         ::testing::Values(prefix_case{"/usr", "/etc/default/mervyx"},
                                           prefix_case{"/usr/local", "/usr/local/etc/default/mervyx"},
                                           prefix_case{"/opt/mervyx", "/opt/mervyx/etc/default/mervyx"}),
                         [](const ::testing::TestParamInfo<prefix_case>& info) {
                             std::string name = info.param.prefix + 1;
                             for (char& c : name)
                                 if (c == '/')
                                     c = '_';
                             return name;
                         });

// ---------------------------------------------------------------------------
// The units as an install writes them, checked by systemd's own tools, which
// need no running systemd. verify looks for the programs that the unit starts
// on this host, so the install's prefix is a real folder here.

struct packaged_unit : ::testing::TestWithParam<const char*> {
    std::string root;
    std::string unit;
    void SetUp() override
    {
        root = make_test_dir(test_name());
        ASSERT_NO_FATAL_FAILURE(install_into("", root + "/usr"));
        unit = root + "/usr/lib/systemd/system/" + GetParam();
    }
};

TEST_P(packaged_unit, its_sandbox_scores_2_0_or_below)
{
    std::string output;
    int code = run_program("/usr/bin/systemd-analyze", {"security", "--offline=yes", unit}, root, &output);
    EXPECT_EQ(code, 0) << output;
    const std::string overall = "Overall exposure level for ";
    size_t at = output.find(overall);
    ASSERT_NE(at, std::string::npos) << output;
    at = output.find(": ", at);
    ASSERT_NE(at, std::string::npos) << output;
    double score = std::stod(output.substr(at + 2));
    EXPECT_LE(score, 2.0) << output;
}

// verify warns about an unknown key or a value it cannot parse and still ends
// with 0, so its output must be empty too. Its man page is looked up in the
// installed tree. The template is checked as an instance of it.
TEST_P(packaged_unit, passes_systemd_analyze_verify)
{
    std::string output;
    int code = run_program(
        MERVYX_CMAKE, {"-E", "env", "MANPATH=" + root + "/usr/share/man", "/usr/bin/systemd-analyze", "verify", unit},
        root, &output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(output, "");
}

INSTANTIATE_TEST_SUITE_P(units, packaged_unit, ::testing::Values("mervyx.service", "mervyx@.service"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[6] == '@' ? "template" : "plain");
                         });

struct edition_case {
    const char* edition;
    bool window;  // FLTK and X, the desktop entry and the icon
};

void PrintTo(const edition_case& c, std::ostream* os) { *os << c.edition; }

struct editions : ::testing::TestWithParam<edition_case> {};

// One command, units and settings; only the desktop edition has the window.
TEST_P(editions, install_the_same_command_with_or_without_the_window)
{
    const edition_case& c = GetParam();
    std::string root = make_test_dir(test_name());
    ASSERT_NO_FATAL_FAILURE(install_into(root, "/usr", c.edition));
    std::string program = root + "/usr/bin/mervyx";
    ASSERT_TRUE(is_executable_file(program));
    ASSERT_TRUE(needs_library(program, "libc.so.6"));
    EXPECT_EQ(needs_library(program, "libfltk"), c.window);
    EXPECT_EQ(needs_library(program, "libX11"), c.window);
    EXPECT_EQ(fs::exists(root + "/usr/share/applications/mervyx.desktop"), c.window);
    EXPECT_EQ(fs::exists(root + "/usr/share/icons/hicolor/48x48/apps/mervyx.png"), c.window);
    for (const char* file : {"/usr/lib/systemd/system/mervyx.service", "/usr/lib/systemd/system/mervyx@.service",
                             "/usr/libexec/mervyx/mervyx-start", "/etc/default/mervyx",
                             "/usr/share/man/man1/mervyx.1.gz", "/usr/share/doc/mervyx/mervyx-fail2ban.conf"})
        EXPECT_TRUE(fs::is_regular_file(root + file)) << file;
    // Stripped either way.
    std::vector<std::string> sections = elf_section_names(program);
    EXPECT_TRUE(contains(sections, ".text"));
    EXPECT_FALSE(contains(sections, ".symtab"));
}

INSTANTIATE_TEST_SUITE_P(both, editions,
                         ::testing::Values(edition_case{"console", false}, edition_case{"desktop", true}),
                         [](const ::testing::TestParamInfo<edition_case>& info) {
                             return std::string(info.param.edition);
                         });

// `make uninstall` for the prefix and root of an install: every file it put
// there goes, the folders of mervyx's own too, and nothing else; the settings
// file stays when the operator changed it.
TEST(uninstalling, removes_what_install_put_there_but_changed_settings)
{
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "settings changed" : "settings as shipped");
        std::string root = make_test_dir(test_name() + (changed ? "_changed" : "_shipped"));
        fs::create_directories(root + "/usr/local/bin");
        std::ofstream(root + "/usr/local/bin/other") << "another program's";
        ASSERT_NO_FATAL_FAILURE(install_into(root, "/usr/local"));
        std::string settings = root + "/usr/local/etc/default/mervyx";
        if (changed) {
            ASSERT_TRUE(edit_setting(settings, "ADDRESS", "192.0.2.7"));
        }
        std::string output;
        ASSERT_EQ(run_make("uninstall",
                           {std::string("BUILD=") + MERVYX_BINARY_DIR, "PREFIX=/usr/local", "DESTDIR=" + root,
                            "UNINSTALL_STAGE=" + root + "_stage"},
                           root, &output),
                  0)
            << output;
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (!entry.is_directory() || entry.path().filename().string().find("mervyx") != std::string::npos)
                left.push_back(entry.path().string().substr(root.size()));
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected = {"/usr/local/bin/other"};
        if (changed)
            expected.push_back("/usr/local/etc/default/mervyx");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected) << output;
        if (changed) {
            EXPECT_EQ(read_environment_file(settings)["ADDRESS"], "192.0.2.7");
        }
    }
}

// ---------------------------------------------------------------------------
// The service as systemd starts it, without systemd: ExecStart with the
// variables of its EnvironmentFile and nothing else of the test's
// environment, standard input at its end, in a working directory of its own.
// The install's prefix is a real folder, so the unit's paths are used as
// they stand.
struct installed_service : ::testing::Test {
    std::string prefix;
    std::string unit;
    std::string settings;  // the settings file the unit reads
    std::string work;      // the service's working directory
    relay_process relay;
    int server = -1;  // the game-server stand-in
    int player = -1;

    void SetUp() override
    {
        std::string dir = make_test_dir(test_name());
        prefix = dir + "/opt/mervyx";
        work = dir + "/var/lib/mervyx";
        fs::create_directories(work);
        ASSERT_NO_FATAL_FAILURE(install_into("", prefix));
        unit = read_text(prefix + "/lib/systemd/system/mervyx.service");
        settings = value_of(unit, "EnvironmentFile");
        // "-": a missing file is no failure.
        if (!settings.empty() && settings[0] == '-')
            settings.erase(0, 1);
        ASSERT_TRUE(fs::is_regular_file(settings)) << unit;
    }
    void TearDown() override
    {
        stop_relay(&relay);
        fd_close(server);
        fd_close(player);
    }

    // Starts ExecStart through env -i, which gives it systemd's PATH, the
    // settings and the sanitizers' options of a sanitized build, and nothing else.
    void start_service()
    {
        std::map<std::string, std::string> vars;
        if (fs::exists(settings))
            vars = read_environment_file(settings);
        std::vector<std::string> args = {"-i", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* value = getenv(name))
                args.push_back(std::string(name) + "=" + value);
        for (const auto& [name, value] : vars)
            args.push_back(name + "=" + value);
        std::vector<std::string> words = expand_command_line(value_of(unit, "ExecStart"), vars);
        args.insert(args.end(), words.begin(), words.end());
        start_program(&relay, "/usr/bin/env", args, work);
        close(relay.in_fd);  // a service's standard input is /dev/null
        relay.in_fd = -1;
    }
};

TEST_F(installed_service, relays_a_player_and_ends_with_0_on_sigterm)
{
    const std::string ip = "127.0.0.140";
    ASSERT_TRUE(edit_setting(settings, "ADDRESS", ip));
    server = udp_open(ip, 27016);  // the game server on its default port
    player = udp_open(ip, 0);
    ASSERT_GE(server, 0);
    ASSERT_GE(player, 0);
    start_service();
    ASSERT_TRUE(wait_err_line(&relay, "Start: disabled", 5000)) << relay.err;

    ASSERT_EQ(udp_send(player, "hello", ip, 27015), 5);
    std::string got;
    peer_address from;
    ASSERT_TRUE(udp_recv_skipping_query(server, &got, &from, 3000));
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(from.ip, ip);
    EXPECT_EQ(from.port, 27100);

    ASSERT_EQ(udp_send(server, "welcome", ip, from.port), 7);
    ASSERT_TRUE(udp_recv(player, &got, &from, 3000));
    EXPECT_EQ(got, "welcome");
    EXPECT_EQ(from.ip, ip);
    EXPECT_EQ(from.port, 27015);

    // The shell is gone: SIGTERM to the service's main process reaches the program.
    ASSERT_TRUE(signal_relay(&relay, SIGTERM));
    EXPECT_EQ(wait_exit(&relay, 5000), 0) << relay.err;
}

std::string field_text(relay_process* p, const std::string& label, int ms);

// An instance of the template, mervyx@cs1, as systemd starts it: "%i" is
// "cs1" throughout the unit.
TEST_F(installed_service, an_instance_needs_its_settings_file_and_then_runs_on_it)
{
    std::string text = read_text(prefix + "/lib/systemd/system/mervyx@.service");
    for (size_t at; (at = text.find("%i")) != std::string::npos;)
        text.replace(at, 2, "cs1");
    unit = text;
    settings = prefix + "/etc/mervyx/cs1.conf";
    ASSERT_EQ(value_of(unit, "EnvironmentFile"), "-" + settings);

    // Not yet written: the start fails with 255, naming the file.
    start_service();
    EXPECT_EQ(wait_exit(&relay, 10000), 255) << relay.err;
    EXPECT_EQ(relay.err, "mervyx: " + settings + " is missing: copy " + prefix +
                             "/share/doc/mervyx/instance.conf there and set its values\n");
    stop_relay(&relay);

    // Filled from the shipped example: the instance's own ports.
    fs::copy_file(prefix + "/share/doc/mervyx/instance.conf", settings);
    ASSERT_TRUE(edit_setting(settings, "ADDRESS", "127.0.4.10"));
    relay = relay_process{};
    start_service();
    EXPECT_EQ(field_text(&relay, "Internal Address:", 10000), "127.0.4.10:27026") << relay.err;
    EXPECT_EQ(field_text(&relay, "External Address:", 1000), "127.0.4.10:27025") << relay.err;
    ASSERT_TRUE(signal_relay(&relay, SIGTERM));
    EXPECT_EQ(wait_exit(&relay, 5000), 0) << relay.err;
}

// A setting as the operator leaves it: a value, or the line deleted (null).
struct setting {
    const char* name;
    const char* value;
};

struct settings_case {
    const char* name;
    std::vector<setting> edits;
    bool no_file;                   // the settings file deleted
    const char* internal;           // the expected fields ("*:port": whatever address the
    const char* external;           // host's name gives); null: the start is refused
    const char* refusal = nullptr;  // then the start shell's line
};

void PrintTo(const settings_case& c, std::ostream* os) { *os << c.name; }

struct service_settings : installed_service, ::testing::WithParamInterface<settings_case> {};

// The text of the first "<label> ..." line on standard error, waiting up to ms.
std::string field_text(relay_process* p, const std::string& label, int ms)
{
    for (int waited = 0;; waited += 50) {
        for (const std::string& line : lines_of(p->err))
            if (line.rfind(label + " ", 0) == 0)
                return line.substr(label.size() + 1);
        if (waited >= ms)
            return "(no " + label + " line)";
        pump(p, 50);
    }
}

bool field_matches(const std::string& text, const std::string& expected)
{
    if (expected.rfind("*:", 0) == 0)
        return text.size() > expected.size() &&
               text.compare(text.size() - expected.size() + 1, std::string::npos, expected, 1) == 0;
    return text == expected;
}

// Every missing or empty setting takes its default without moving the other
// words, and no value is ever run as a command.
TEST_P(service_settings, give_the_program_its_words)
{
    const settings_case& c = GetParam();
    bool any_address = c.no_file || (c.internal != nullptr && c.internal[0] == '*');
    // The host's own address may be any: bind it where no other test runs.
    if (any_address && !isolate_network())
        GTEST_SKIP() << "no network namespace of its own (needs root)";
    for (const setting& e : c.edits) {
        if (e.value != nullptr)
            ASSERT_TRUE(edit_setting(settings, e.name, e.value)) << e.name;
        else
            ASSERT_TRUE(delete_setting(settings, e.name)) << e.name;
    }
    if (c.no_file)
        fs::remove(settings);
    start_service();

    if (c.internal == nullptr) {
        // 255, which the units' RestartPreventExitStatus= keeps from a
        // restart; the shell's line alone: the program never ran.
        EXPECT_EQ(wait_exit(&relay, 10000), 255) << relay.err;
        EXPECT_EQ(relay.err, std::string(c.refusal) + "\n");
        EXPECT_EQ(relay.out, "");
    } else {
        std::string internal = field_text(&relay, "Internal Address:", 10000);
        std::string external = field_text(&relay, "External Address:", 1000);
        EXPECT_TRUE(field_matches(internal, c.internal)) << internal << "\n" << relay.err;
        EXPECT_TRUE(field_matches(external, c.external)) << external << "\n" << relay.err;
        // The host's own address may not be bindable where only loopback is:
        // then the run fails and the program ends by itself.
        if (!any_address) {
            ASSERT_TRUE(signal_relay(&relay, SIGTERM));
            EXPECT_EQ(wait_exit(&relay, 5000), 0) << relay.err;
        }
    }
    EXPECT_FALSE(fs::exists(work + "/injected"));
}

INSTANTIATE_TEST_SUITE_P(
    cases, service_settings,
    ::testing::Values(
        settings_case{"empty_game_server_port",
                      {{"GAME_SERVER_PORT", ""}, {"ADDRESS", "127.0.0.200"}},
                      false,
                      "127.0.0.200:27016",
                      "127.0.0.200:27015"},
        settings_case{"empty_external_port",
                      {{"GAME_SERVER_PORT", "27020"}, {"EXTERNAL_PORT", ""}, {"ADDRESS", "127.0.0.201"}},
                      false,
                      "127.0.0.201:27020",
                      "127.0.0.201:27015"},
        settings_case{"ports_deleted",
                      {{"GAME_SERVER_PORT", nullptr}, {"EXTERNAL_PORT", nullptr}, {"ADDRESS", "127.0.0.203"}},
                      false,
                      "127.0.0.203:27016",
                      "127.0.0.203:27015"},
        settings_case{"comments_after_values",
                      {{"GAME_SERVER_PORT", "27025 # the game server's"}, {"ADDRESS", "127.0.0.205 # the LAN's"}},
                      false,
                      "127.0.0.205:27025",
                      "127.0.0.205:27015"},
        settings_case{"empty_address", {{"GAME_SERVER_PORT", "27023"}, {"ADDRESS", ""}}, false, "*:27023", "*:27015"},
        settings_case{"address_deleted", {{"ADDRESS", nullptr}}, false, "*:27016", "*:27015"},
        settings_case{"no_settings_file", {}, true, "*:27016", "*:27015"},
        // Values the program would misread are refused before it starts:
        // "port27015" is port 0 to it, 92031 is 26495, 010 is 8.
        settings_case{"letters_in_a_port",
                      {{"EXTERNAL_PORT", "port27015"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: EXTERNAL_PORT=port27015 is not a port (1 to 65535)"},
        settings_case{"port_above_65535",
                      {{"EXTERNAL_PORT", "92031"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: EXTERNAL_PORT=92031 is not a port (1 to 65535)"},
        settings_case{"port_65536",
                      {{"GAME_SERVER_PORT", "65536"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: GAME_SERVER_PORT=65536 is not a port (1 to 65535)"},
        settings_case{"port_0",
                      {{"GAME_SERVER_PORT", "0"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: GAME_SERVER_PORT=0 is not a port (1 to 65535)"},
        settings_case{"port_of_zeros",
                      {{"GAME_SERVER_PORT", "00000"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: GAME_SERVER_PORT=00000 is not a port (1 to 65535)"},
        settings_case{"negative_port",
                      {{"EXTERNAL_PORT", "-27015"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: EXTERNAL_PORT=-27015 is not a port (1 to 65535)"},
        settings_case{"port_with_a_sign",
                      {{"EXTERNAL_PORT", "+27015"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: EXTERNAL_PORT=+27015 is not a port (1 to 65535)"},
        settings_case{"hexadecimal_port",
                      {{"GAME_SERVER_PORT", "0x6978"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: GAME_SERVER_PORT=0x6978 is not a port (1 to 65535)"},
        settings_case{"long_port",
                      {{"GAME_SERVER_PORT", "0000000000000000000027016"}, {"ADDRESS", "127.0.4.3"}},
                      false,
                      "127.0.4.3:27016",
                      "127.0.4.3:27015"},
        settings_case{"address_part_above_255",
                      {{"ADDRESS", "127.0.4.256"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: ADDRESS=127.0.4.256 is not an address (four numbers 0 to 255 with dots)"},
        settings_case{"three_parts",
                      {{"ADDRESS", "127.0.4"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: ADDRESS=127.0.4 is not an address (four numbers 0 to 255 with dots)"},
        settings_case{"five_parts",
                      {{"ADDRESS", "127.0.4.1.1"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: ADDRESS=127.0.4.1.1 is not an address (four numbers 0 to 255 with dots)"},
        settings_case{"empty_part",
                      {{"ADDRESS", "127..4.1"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: ADDRESS=127..4.1 is not an address (four numbers 0 to 255 with dots)"},
        settings_case{"trailing_dot",
                      {{"ADDRESS", "127.0.4.1."}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: ADDRESS=127.0.4.1. is not an address (four numbers 0 to 255 with dots)"},
        settings_case{"octal_looking_part",
                      {{"ADDRESS", "127.0.4.010"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: ADDRESS=127.0.4.010 is not an address (four numbers 0 to 255 with dots)"},
        settings_case{"host_name",
                      {{"ADDRESS", "localhost"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: ADDRESS=localhost is not an address (four numbers 0 to 255 with dots)"},
        settings_case{"one_number",
                      {{"ADDRESS", "2130707457"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: ADDRESS=2130707457 is not an address (four numbers 0 to 255 with dots)"},
        // The edges that pass: ports 1 and 65535, leading zeros (decimal to
        // the program too), a part of 0.
        settings_case{"edge_ports",
                      {{"GAME_SERVER_PORT", "1"}, {"EXTERNAL_PORT", "65535"}, {"ADDRESS", "127.0.4.1"}},
                      false,
                      "127.0.4.1:1",
                      "127.0.4.1:65535"},
        settings_case{"leading_zero_port",
                      {{"GAME_SERVER_PORT", "027030"}, {"ADDRESS", "127.0.4.2"}},
                      false,
                      "127.0.4.2:27030",
                      "127.0.4.2:27015"},
        // A value is one word of the program, never shell text: these are
        // refused, and nothing of them runs.
        settings_case{"command_in_a_port",
                      {{"GAME_SERVER_PORT", "27024$(touch injected)"}, {"ADDRESS", "127.0.0.204"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: GAME_SERVER_PORT=27024$(touch is not a port (1 to 65535)"},
        settings_case{"command_substitution_as_address",
                      {{"ADDRESS", "$(touch injected)"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: ADDRESS=$(touch is not an address (four numbers 0 to 255 with dots)"},
        settings_case{"backquotes_as_address",
                      {{"ADDRESS", "`touch injected`"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: ADDRESS=`touch is not an address (four numbers 0 to 255 with dots)"},
        settings_case{"glob_as_address",
                      {{"ADDRESS", "*"}},
                      false,
                      nullptr,
                      nullptr,
                      "mervyx: ADDRESS=* is not an address (four numbers 0 to 255 with dots)"}),
    [](const ::testing::TestParamInfo<settings_case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The example master.ini that the packages and the zip ship: the program's
// own reader takes it as a whole record, and each key has its comment.

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(example_master_ini, is_a_master_ini_the_program_takes_with_every_key_explained)
{
    std::string example = read_text(std::string(MERVYX_SOURCE_DIR) + "/packaging/master.ini.example");
    std::vector<std::string> lines = lines_of(example);
    for (const char* key : {"serial=", "master=", "masterport=", "web1=", "web2=", "hl_path="}) {
        auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(key, 0) == 0; });
        ASSERT_NE(at, lines.end()) << key;
        // Above it its comment, or the key it shares one with.
        ASSERT_NE(at, lines.begin()) << key;
        const std::string& above = *(at - 1);
        EXPECT_TRUE(above.rfind("# ", 0) == 0 || above.rfind("web1=", 0) == 0) << key << " under: " << above;
    }

    // Every value changed, so that only a record taken from the file can
    // give them (a refused file gives the built-in values).
    std::string edited = replaced(example, "\nserial=103200002\n", "\nserial=103200077\n");
    edited = replaced(edited, "\nmaster=127.0.0.1\n", "\nmaster=127.0.4.20\n");
    edited = replaced(edited, "\nmasterport=30483\n", "\nmasterport=30484\n");
    edited = replaced(edited, "\nweb1=localhost/master.htm\n", "\nweb1=127.0.4.21/info.htm\n");
    edited = replaced(edited, "\nweb2=127.0.0.1/backup/master.htm\n", "\nweb2=127.0.4.22/info.htm\n");
    work_dir dir;
    write_whole_file(master_file_name, edited);
    read_master_file();
    EXPECT_EQ(master_info.serial, 103200077u);
    EXPECT_EQ(master_info.master_addr, net_inet_addr("127.0.4.20"));
    EXPECT_EQ(master_info.master_port, 30484);
    EXPECT_STREQ(master_info.web1, "127.0.4.21/info.htm");
    EXPECT_STREQ(master_info.web2, "127.0.4.22/info.htm");
}

// ---------------------------------------------------------------------------
// The Windows zip and MSI: `make package-windows` on a copy of the Windows program.

TEST(windows_zip, ships_the_program_stripped_with_readme_and_licence)
{
    const std::string program = MERVYX_WINDOWS_PROGRAM;
    if (!fs::exists(program)) {
        if (getenv("MERVYX_REQUIRE_WINE") != nullptr)
            FAIL() << program << " is missing";
        GTEST_SKIP() << program << " is not built (make windows)";
    }
    ASSERT_GT(pe_symbol_count(program), 0) << "the built program should carry its symbols";
    std::string dir = make_test_dir(test_name());
    fs::copy_file(program, dir + "/mervyx.exe");
    std::string output;
    ASSERT_EQ(run_make("package-windows", {"WIN_BUILD=" + dir}, dir, &output), 0) << output;

    std::string zip, msi;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".zip")
            zip = entry.path().string();
        if (entry.path().extension() == ".msi")
            msi = entry.path().filename().string();
    }
    ASSERT_FALSE(zip.empty()) << output;
    // The installer of the same files beside it (wine_msi_test installs it).
    EXPECT_TRUE(msi.starts_with("mervyx-") && msi.ends_with("-x64.msi")) << output;
    std::string unpacked = make_test_dir(test_name() + "_unpacked");
    ASSERT_EQ(run_program(MERVYX_CMAKE, {"-E", "tar", "xf", zip}, unpacked, &output), 0) << output;
    std::string folder = unpacked + "/" + fs::path(zip).stem().string();

    EXPECT_EQ(pe_symbol_count(folder + "/mervyx.exe"), 0);
    EXPECT_LT(fs::file_size(folder + "/mervyx.exe"), fs::file_size(program));
    std::string licence = read_text(folder + "/LICENSE.txt");
    EXPECT_EQ(licence.substr(0, 13), "MIT License\r\n");
    EXPECT_NE(read_text(folder + "/README.txt").find("LICENSE.txt"), std::string::npos);
    // The example master.ini, with the line ends the program writes there.
    std::string example = read_text(folder + "/master.ini.example");
    EXPECT_NE(example.find("\r\nmasterport=30483\r\n"), std::string::npos) << example;
}

}  // namespace
