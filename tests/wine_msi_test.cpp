// The Windows installer as a host uses it, under Wine's msiexec: what the
// package holds, an install, the installed program, an upgrade, a refused
// downgrade and the removal, which leaves only the master.ini the program
// wrote. The test is a session of its own (tests/support/wine.h).
//
// Needs what `make package-windows` makes in build-win/ (the MSI and the
// zip's folder, from which the test builds the other versions with wixl) and
// msitools' msiinfo.
#include "master/master_file.h"
#include "common/controls.h"
#include "tests/peers/tcp_peer.h"
#include "tests/support/wine.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string version = MERVYX_VERSION;
const std::string package_dir = MERVYX_PACKAGE_DIR;  // build-win
const std::string msi = package_dir + "/mervyx-" + version + "-x64.msi";
const std::string staged = package_dir + "/mervyx-" + version + "-windows";  // the zip's files
const std::string wxs = std::string(MERVYX_SOURCE_DIR) + "/packaging/windows/mervyx.wxs";
const std::string upgrade_code = "{36D7ABAB-4A10-45A2-94CB-A829A6150219}";
const std::string downgrade_text = "A newer version of mervyx is already installed. Remove it first to install this "
                                   "older one.";
const std::string install_dir = "C:\\Program Files\\mervyx";
const std::string state_dir = "C:\\ProgramData\\mervyx";
const std::string title(window_title);
// A version above this one: its last number one higher.
const std::string newer_version =
    version.substr(0, version.rfind('.') + 1) + std::to_string(std::stoi(version.substr(version.rfind('.') + 1)) + 1);
const std::string older_version = "0.0.1";
const std::string shipped[] = {"mervyx.exe", "README.txt", "LICENSE.txt", "master.ini.example"};

testing::Environment* const environment = testing::AddGlobalTestEnvironment(new wine_environment(
    MERVYX_WINE_DIR, {msi, staged + "/mervyx.exe"}, {"127.0.6.1", "127.0.6.3"}, {"wixl", "msiinfo"}));

using row = std::vector<std::string>;

// A table of the package as msiinfo exports it: its rows, without the three
// lines of names, types and the table's own name.
std::vector<row> table(const std::string& package, const std::string& name)
{
    std::string text;
    EXPECT_EQ(run({"msiinfo", "export", package, name}, &text), 0) << name;
    std::vector<row> rows;
    std::istringstream lines(text);
    int n = 0;
    for (std::string line; std::getline(lines, line); n++) {
        if (n < 3)
            continue;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        row r;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            r.push_back(field);
        rows.push_back(r);
    }
    return rows;
}

// The first column's value to the row.
std::map<std::string, row> by_key(const std::vector<row>& rows)
{
    std::map<std::string, row> keyed;
    for (const row& r : rows)
        keyed[r.at(0)] = r;
    return keyed;
}

class WineInstaller : public wine_case {
  protected:
    // msiexec quietly, with a verbose log: its exit code.
    int msiexec(const std::string& what, const std::string& package, const std::string& log)
    {
        return run({"wine", "msiexec", what, windows_path(package), "/qn", "/l*v", windows_path(log)}, nullptr, 120s);
    }

    // The package of version built from folder (the zip's files) with wixl, as
    // `make package-windows` builds it.
    std::string build_msi(const std::string& with_version, const std::string& folder)
    {
        std::string out = dir + "/mervyx-" + with_version + "-x64.msi";
        std::string said;
        EXPECT_EQ(run({"wixl", "-a", "x64", "-D", "Version=" + with_version, "-D",
                       "SourceDir=" + fs::relative(folder, dir).string(), "-o", out, wxs},
                      &said, 60s, dir),
                  0)
            << said;
        return out;
    }

    // The product codes of what Wine's uninstaller lists as mervyx.
    std::vector<std::string> mervyx_products()
    {
        std::string listed;
        run({"wine", "uninstaller", "--list"}, &listed);
        std::regex entry(R"(^(\{[0-9A-Fa-f-]+\})\|\|\|mervyx\r?$)", std::regex::multiline);
        std::vector<std::string> codes;
        for (auto m = std::sregex_iterator(listed.begin(), listed.end(), entry); m != std::sregex_iterator(); ++m)
            codes.push_back((*m)[1]);
        return codes;
    }
    int mervyx_entries() { return static_cast<int>(mervyx_products().size()); }
};

// The package's tables: the four files in Program Files\mervyx as 64-bit
// components, the Start menu's shortcut with its working directory in
// ProgramData, a per-machine install, and the upgrade rows of the product's
// one UpgradeCode.
TEST_F(WineInstaller, package_holds_the_files_the_shortcut_and_the_upgrade_rules)
{
    auto directories = by_key(table(msi, "Directory"));
    auto components = by_key(table(msi, "Component"));
    auto files = by_key(table(msi, "File"));
    ASSERT_EQ(files.size(), 4u);
    for (const std::string& name : shipped) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(files.count(name));
        EXPECT_EQ(files[name].at(2), name);
        const row& component = components.at(files[name].at(1));
        EXPECT_EQ(component.at(2), "INSTALLDIR");
        EXPECT_EQ(std::stoi(component.at(3)) & 256, 256) << "not a 64-bit component";
    }
    EXPECT_EQ(directories.at("INSTALLDIR"), (row{"INSTALLDIR", "ProgramFiles64Folder", "mervyx"}));

    std::vector<row> shortcuts = table(msi, "Shortcut");
    ASSERT_EQ(shortcuts.size(), 1u);
    const row& shortcut = shortcuts[0];
    EXPECT_EQ(shortcut.at(1), "ProgramMenuFolder");
    EXPECT_EQ(shortcut.at(4), "[INSTALLDIR]mervyx.exe");
    const std::string& work = shortcut.at(11);
    ASSERT_TRUE(directories.count(work)) << work;
    EXPECT_EQ(directories[work].at(1), "CommonAppDataFolder") << "the program would write into " << work;
    EXPECT_EQ(directories[work].at(2), "mervyx");

    // A per-machine install: the shortcut goes to the all-users Start menu.
    auto properties = by_key(table(msi, "Property"));
    EXPECT_EQ(properties.at("ALLUSERS"), (row{"ALLUSERS", "1"}));

    std::vector<row> upgrades = table(msi, "Upgrade");
    ASSERT_EQ(upgrades.size(), 2u);
    for (const row& u : upgrades)
        EXPECT_EQ(u.at(0), upgrade_code);
    std::vector<row> conditions = table(msi, "LaunchCondition");
    ASSERT_EQ(conditions.size(), 1u);
    EXPECT_EQ(conditions[0], (row{"NOT WIX_DOWNGRADE_DETECTED", downgrade_text}));
}

// One host's life with the package: install, run, upgrade, a refused
// downgrade, removal.
TEST_F(WineInstaller, installs_upgrades_refuses_an_older_one_and_removes_all_but_master_ini)
{
    // An earlier run's product goes first, whichever version it was.
    for (const std::string& code : mervyx_products())
        run({"wine", "msiexec", "/x", code, "/qn"}, nullptr, 120s);
    fs::remove_all(drive_c(state_dir));
    ASSERT_EQ(mervyx_entries(), 0);

    ASSERT_EQ(msiexec("/i", msi, dir + "/install.log"), 0) << read_text(dir + "/install.log");
    for (const std::string& name : shipped)
        EXPECT_EQ(read_text(drive_c(install_dir + "\\" + name)), read_text(staged + "/" + name)) << name;
    EXPECT_TRUE(fs::is_directory(drive_c(state_dir)));
    EXPECT_EQ(mervyx_entries(), 1);
    // Wine puts the all-users Start menu in the user's profile: the log says where.
    std::smatch m;
    std::string log = read_text(dir + "/install.log");
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(Property\(S\): ProgramMenuFolder = ([^\r\n]*))"))) << log;
    std::string shortcut = drive_c(m[1].str() + "mervyx.lnk");
    ASSERT_TRUE(fs::exists(shortcut)) << shortcut;
    // The link names its working directory in UTF-16.
    std::string wide;
    for (char c : std::string("C:\\ProgramData\\mervyx"))
        wide += std::string{c, '\0'};
    EXPECT_NE(read_text(shortcut).find(wide), std::string::npos) << "the shortcut does not run it in ProgramData";

    // The installed program answers --version in its box.
    pid_t box_program =
        spawn({"wine", drive_c(install_dir + "\\mervyx.exe"), "--version"}, "", dir + "/version.txt", dir);
    std::string box = wait_window("mervyx", start_bound, box_program);
    ASSERT_NE(box, "") << what_ended(box_program) << read_text(dir + "/version.txt");
    EXPECT_NE(read_text(dir + "/version.txt").find("L\"mervyx " + version + "\""), std::string::npos);
    press(box, "Return");
    EXPECT_EQ(wait_exit(box_program, step_bound), std::optional<int>(0));

    // Run where the shortcut runs it, it writes master.ini there: its first
    // announcement takes the page that the built-in web location (localhost)
    // serves, and the master server that the page names.
    const std::string ip = "127.0.6.1";
    tcp_peer master("127.0.6.3", 0, {{{std::string("\x00\x00", 2)}}}, 7);
    tcp_peer web("127.0.0.1", 80,
                 {{{"HTTP/1.1 200 OK\r\n\r\n<html><!--s=103200010 master=127.0.6.3:" + std::to_string(master.port()) +
                    "; web1=localhost/master.htm; web2=localhost/backup/master.htm; end-->"}}});
    int server = bound_socket(ip, 27016);
    pid_t relay = spawn({"wine", drive_c(install_dir + "\\mervyx.exe"), "27016", "27015", ip}, dir + "/stdout.txt",
                        dir + "/wine.txt", drive_c(state_dir));
    std::optional<datagram> q = receive_while_running(server, start_bound, relay);
    ASSERT_TRUE(q) << "no game-server query; " << what_ended(relay) << read_text(dir + "/wine.txt");
    send_to(server, "info", ip, 27015);
    const std::string written = drive_c(state_dir + "\\master.ini");
    auto end = std::chrono::steady_clock::now() + step_bound;
    while (master.connections().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    std::string window = wait_window(title, step_bound, relay);
    ASSERT_NE(window, "") << what_ended(relay);
    press(window, "Return");
    EXPECT_EQ(wait_exit(relay, step_bound), std::optional<int>(0));
    const std::string ini = read_text(written);
    ASSERT_NE(ini.find("master=127.0.6.3\r\n"), std::string::npos)
        << "the program wrote no master.ini in " << state_dir << "\n"
        << read_text(dir + "/stdout.txt");

    // A newer version, whose program differs, replaces the old one: one entry.
    fs::create_directories(dir + "/newer");
    for (const std::string& name : shipped)
        fs::copy_file(staged + "/" + name, dir + "/newer/" + name);
    std::ofstream(dir + "/newer/mervyx.exe", std::ios::app | std::ios::binary) << "newer";
    ASSERT_EQ(msiexec("/i", build_msi(newer_version, dir + "/newer"), dir + "/upgrade.log"), 0)
        << read_text(dir + "/upgrade.log");
    EXPECT_EQ(mervyx_entries(), 1);
    EXPECT_EQ(read_text(drive_c(install_dir + "\\mervyx.exe")), read_text(dir + "/newer/mervyx.exe"));
    EXPECT_EQ(read_text(written), ini) << "the upgrade touched master.ini";

    // An older one is refused, with its message, and changes nothing. Wine's
    // msiexec logs no message of a launch condition: with its basic interface
    // the message is a box, which the trace shows.
    pid_t refused = spawn({"wine", "msiexec", "/i", windows_path(build_msi(older_version, staged)), "/qb"}, "",
                          dir + "/downgrade.txt", dir);
    std::string refusal = wait_window("Install Failed", start_bound, refused);
    ASSERT_NE(refusal, "") << what_ended(refused) << read_text(dir + "/downgrade.txt");
    EXPECT_NE(read_text(dir + "/downgrade.txt").find("L\"" + downgrade_text + "\""), std::string::npos)
        << read_text(dir + "/downgrade.txt");
    press(refusal, "Return");
    std::optional<int> code = wait_exit(refused, step_bound);
    ASSERT_TRUE(code) << "msiexec did not end";
    EXPECT_NE(*code, 0);
    EXPECT_EQ(mervyx_entries(), 1);
    EXPECT_EQ(read_text(drive_c(install_dir + "\\mervyx.exe")), read_text(dir + "/newer/mervyx.exe"));

    // The removal takes everything it installed, and nothing the program wrote.
    ASSERT_EQ(msiexec("/x", dir + "/mervyx-" + newer_version + "-x64.msi", dir + "/remove.log"), 0)
        << read_text(dir + "/remove.log");
    EXPECT_EQ(mervyx_entries(), 0);
    EXPECT_FALSE(fs::exists(drive_c(install_dir)));
    EXPECT_FALSE(fs::exists(shortcut));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(drive_c(state_dir)))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{master_file_name});
    EXPECT_EQ(read_text(written), ini);
}

}  // namespace
