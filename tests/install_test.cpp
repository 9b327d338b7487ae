// The installed tree: what `cmake --install` puts where for a prefix, and the
// service's command line run as systemd would run it, from the installed unit
// and settings file.
#include "tests/support/process.h"
#include "tests/support/udp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string test_name()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("install_") + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name;
}

// Runs a program to its end in dir; its exit code, with what it wrote in *output.
int run(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
        std::string* output)
{
    relay_process p;
    start_program(&p, program, args, dir);
    int code = wait_exit(&p, 60000);
    // What it wrote just before its end may still be in the pipes.
    for (size_t had = 0; had != p.out.size() + p.err.size();) {
        had = p.out.size() + p.err.size();
        pump(&p, 50);
    }
    *output = p.out + p.err;
    stop_relay(&p);
    return code;
}

// Installs the build under root with prefix, as a package build does (DESTDIR).
void install_into(const std::string& root, const std::string& prefix)
{
    std::string output;
    int code = run(MERVYX_CMAKE,
                   {"-E", "env", "DESTDIR=" + root, MERVYX_CMAKE, "--install", MERVYX_BINARY_DIR,
                    "--prefix", prefix},
                   root, &output);
    ASSERT_EQ(code, 0) << output;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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

// ExecStart as systemd expands it: "$NAME" gives the value split at blanks
// (no word when it is empty), "${NAME}" gives exactly one word.
std::vector<std::string> expand_command_line(const std::string& command,
                                             const std::map<std::string, std::string>& vars)
{
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string word; in >> word;) {
        auto value = [&](const std::string& name) {
            auto it = vars.find(name);
            return it == vars.end() ? std::string() : it->second;
        };
        if (word.size() > 3 && word.rfind("${", 0) == 0 && word.back() == '}') {
            words.push_back(value(word.substr(2, word.size() - 3)));
        } else if (word.size() > 1 && word[0] == '$') {
            std::istringstream split(value(word.substr(1)));
            for (std::string part; split >> part;)
                words.push_back(part);
        } else {
            words.push_back(word);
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

bool is_executable_file(const std::string& path)
{
    return fs::is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}

struct prefix_case {
    const char* prefix;
    const char* settings;  // where the service's settings file belongs
};

void PrintTo(const prefix_case& c, std::ostream* os)
{
    *os << c.prefix;
}

struct installing : ::testing::TestWithParam<prefix_case> {};

// ---------------------------------------------------------------------------

TEST_P(installing, puts_every_file_where_the_host_looks_for_it)
{
    const prefix_case& c = GetParam();
    std::string root = make_test_dir(test_name());
    ASSERT_NO_FATAL_FAILURE(install_into(root, c.prefix));
    std::string p = root + c.prefix;

    EXPECT_TRUE(is_executable_file(p + "/bin/mervyx"));
    for (const char* file : {"/share/man/man1/mervyx.1.gz", "/share/applications/mervyx.desktop",
                             "/share/icons/hicolor/scalable/apps/mervyx.svg",
                             "/share/icons/hicolor/48x48/apps/mervyx.png", "/share/doc/mervyx/copyright",
                             "/share/doc/mervyx/mervyx-fail2ban.conf", "/lib/systemd/system/mervyx.service"})
        EXPECT_TRUE(fs::is_regular_file(p + file) && fs::file_size(p + file) > 0) << file;
    EXPECT_TRUE(fs::is_regular_file(root + c.settings)) << c.settings;

    // The man page is compressed, as man and Debian expect.
    std::string man = read_text(p + "/share/man/man1/mervyx.1.gz");
    EXPECT_EQ(man.substr(0, 2), "\x1f\x8b");

    // A PNG of the size of the folder it stands in.
    std::string png = read_text(p + "/share/icons/hicolor/48x48/apps/mervyx.png");
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x30\0\0\0\x30", 8));

    // The unit names the installed program and settings file of this prefix.
    std::string unit = read_text(p + "/lib/systemd/system/mervyx.service");
    std::string exec = value_of(unit, "ExecStart");
    EXPECT_EQ(exec.substr(0, exec.find(' ')), std::string(c.prefix) + "/bin/mervyx");
    EXPECT_EQ(value_of(unit, "EnvironmentFile"), c.settings);
    // master.ini lies in the working directory: it must be the one systemd keeps.
    EXPECT_EQ(value_of(unit, "WorkingDirectory"), "/var/lib/" + value_of(unit, "StateDirectory"));

    // The desktop entry starts the program by name and shows the installed icon.
    std::string desktop = read_text(p + "/share/applications/mervyx.desktop");
    EXPECT_EQ(value_of(desktop, "Exec"), "mervyx");
    EXPECT_EQ(value_of(desktop, "Icon"), "mervyx");
    std::string output;
    EXPECT_EQ(run("/usr/bin/desktop-file-validate", {p + "/share/applications/mervyx.desktop"}, root, &output), 0)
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

// The service as systemd starts it, without systemd: ExecStart with the
// variables of its EnvironmentFile, standard input at its end, in a working
// directory of its own; the operator has set the address.
struct installed_service : ::testing::Test {
    relay_process relay;
    int server = -1;  // the game-server stand-in
    int player = -1;
    void TearDown() override
    {
        stop_relay(&relay);
        fd_close(server);
        fd_close(player);
    }
};

TEST_F(installed_service, relays_a_player_and_ends_with_0_on_sigterm)
{
    const std::string ip = "127.0.0.140";
    std::string root = make_test_dir(test_name());
    ASSERT_NO_FATAL_FAILURE(install_into(root, "/usr"));
    std::string unit = read_text(root + "/usr/lib/systemd/system/mervyx.service");
    std::string settings = value_of(unit, "EnvironmentFile");
    if (!settings.empty() && settings[0] == '-')
        settings.erase(0, 1);
    ASSERT_FALSE(settings.empty()) << unit;
    ASSERT_TRUE(edit_setting(root + settings, "ADDRESS", ip));

    std::vector<std::string> words = expand_command_line(value_of(unit, "ExecStart"),
                                                         read_environment_file(root + settings));
    ASSERT_FALSE(words.empty());
    std::string program = root + words[0];
    words.erase(words.begin());
    ASSERT_TRUE(is_executable_file(program)) << program;

    server = udp_open(ip, 27016);  // the game server on its default port
    player = udp_open(ip, 0);
    ASSERT_GE(server, 0);
    ASSERT_GE(player, 0);
    std::string work = make_test_dir(test_name() + "_work");
    start_program(&relay, program, words, work);
    close(relay.in_fd);  // a service's standard input is /dev/null
    relay.in_fd = -1;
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

    ASSERT_TRUE(signal_relay(&relay, SIGTERM));
    EXPECT_EQ(wait_exit(&relay, 5000), 0) << relay.err;
}

}  // namespace
