// The Debian packages, mervyx (console only), mervyx-desktop and
// mervyx-common (what both run under systemd), made by cpack from this build
// as `make package` makes them, checked by lintian and installed by dpkg into
// a scratch root. The maintainer scripts run there
// without a chroot (dpkg's --force-script-chrootless): they take every path
// under DPKG_ROOT, and with no systemd running in the root they touch no
// service.
#include "tests/peers/work_dir.h"
#include "tests/support/process.h"
#include "tests/support/repack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string test_name() { return "package_" + case_folder_name(); }

// Runs a program to its end in dir with env (NAME=value words) added; its
// exit code, with what it wrote in *output.
int run(const std::vector<std::string>& env, const std::vector<std::string>& command, const std::string& dir,
        std::string* output)
{
    std::vector<std::string> args = {"-E", "env"};
    args.insert(args.end(), env.begin(), env.end());
    args.insert(args.end(), command.begin(), command.end());
    return run_program(MERVYX_CMAKE, args, dir, output, 120000);
}

struct packages : ::testing::Test {
    std::string dir;
    std::string console;           // mervyx_<version>_<arch>.deb
    std::string desktop;           // mervyx-desktop_<version>_<arch>.deb
    std::string common;            // mervyx-common_<version>_all.deb
    std::string root;              // the scratch root dpkg installs into
    std::vector<std::string> env;  // of every dpkg run

    void SetUp() override
    {
        dir = make_test_dir(test_name());
        std::string output;
        ASSERT_EQ(
            run({},
                {"cpack", "-G", "DEB", "--config", std::string(MERVYX_BINARY_DIR) + "/CPackConfig.cmake", "-B", dir},
                dir, &output),
            0)
            << output;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("mervyx-desktop_", 0) == 0 && entry.path().extension() == ".deb")
                desktop = entry.path().string();
            else if (name.rfind("mervyx-common_", 0) == 0 && entry.path().extension() == ".deb")
                common = entry.path().string();
            else if (name.rfind("mervyx_", 0) == 0 && entry.path().extension() == ".deb")
                console = entry.path().string();
        }
        ASSERT_FALSE(console.empty()) << output;
        ASSERT_FALSE(desktop.empty()) << output;
        ASSERT_FALSE(common.empty()) << output;

        root = dir + "/root";
        fs::create_directories(root + "/var/lib/dpkg/updates");
        fs::create_directories(root + "/var/lib/dpkg/info");
        std::ofstream(root + "/var/lib/dpkg/status");
        std::ofstream(root + "/var/lib/dpkg/available");
    }

    // dpkg on the scratch root; the libraries the packages depend on are the
    // host's, not the root's.
    int dpkg(const std::vector<std::string>& args, std::string* output)
    {
        std::vector<std::string> command = {
            "dpkg",           "--root=" + root, "--force-script-chrootless", "--force-depends", "--force-not-root",
            "--log=/dev/null"};
        command.insert(command.end(), args.begin(), args.end());
        return run(env, command, dir, output);
    }

    std::string field(const std::string& deb, const std::string& name)
    {
        std::string output;
        EXPECT_EQ(run({}, {"dpkg-deb", "-f", deb, name}, dir, &output), 0) << output;
        while (!output.empty() && output.back() == '\n')
            output.pop_back();
        return output;
    }

    // The package's state in the root: "ii" installed, "rc" config files
    // left, "" unknown.
    std::string state(const std::string& package)
    {
        std::string output;
        run({}, {"dpkg-query", "--admindir=" + root + "/var/lib/dpkg", "-W", "-f=${db:Status-Abbrev}", package}, dir,
            &output);
        return output.substr(0, 2);
    }
};

TEST_F(packages, one_without_the_window_one_with_it_and_lintian_finds_no_error)
{
    // The server package pulls in no FLTK and no X.
    std::string depends = field(console, "Depends");
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
    EXPECT_NE(depends.find("libsystemd0"), std::string::npos) << depends;
    EXPECT_EQ(depends.find("fltk"), std::string::npos) << depends;
    EXPECT_EQ(depends.find("libx11"), std::string::npos) << depends;
    std::string desktop_depends = field(desktop, "Depends");
    EXPECT_NE(desktop_depends.find("libfltk1.3"), std::string::npos) << desktop_depends;

    // One edition or the other on a host, each with the units of
    // mervyx-common at its own version, which needs one of them in turn: it
    // stays while they switch, and goes with the last.
    EXPECT_EQ(field(desktop, "Conflicts"), "mervyx");
    EXPECT_EQ(field(desktop, "Replaces"), "mervyx");
    EXPECT_EQ(field(desktop, "Provides"), "mervyx");
    EXPECT_EQ(field(console, "Conflicts"), "mervyx-desktop");
    EXPECT_EQ(field(console, "Replaces"), "mervyx-desktop");
    std::string exact = "mervyx-common (= " + field(console, "Version") + ")";
    EXPECT_EQ(depends.rfind(exact, 0), 0u) << depends;
    EXPECT_EQ(desktop_depends.rfind(exact, 0), 0u) << desktop_depends;
    EXPECT_EQ(field(common, "Depends"), "mervyx | mervyx-desktop, procps");
    EXPECT_EQ(field(common, "Architecture"), "all");

    std::string output;
    EXPECT_EQ(run({}, {"lintian", "--fail-on", "error", console, desktop, common}, dir, &output), 0) << output;
    EXPECT_EQ(output.find("E: "), std::string::npos) << output;
}

struct switch_case {
    const char* name;
    bool desktop_first;
};

void PrintTo(const switch_case& c, std::ostream* os) { *os << c.name; }

struct switching : packages, ::testing::WithParamInterface<switch_case> {};

// mervyx and mervyx-desktop replace each other: mervyx-common with the units
// and the settings in /etc, the instances' settings and the state folders
// stay, and the program is the one of the package installed last. Purging an
// edition leaves them; the purge of mervyx-common, which goes with the last
// edition, removes the state and every enabled-unit link.
TEST_P(switching, keeps_etc_and_the_state_and_a_purge_leaves_no_link)
{
    const switch_case& c = GetParam();
    std::string first = c.desktop_first ? desktop : console;
    std::string second = c.desktop_first ? console : desktop;
    std::string first_name = c.desktop_first ? "mervyx-desktop" : "mervyx";
    std::string second_name = c.desktop_first ? "mervyx" : "mervyx-desktop";
    std::string output;

    ASSERT_EQ(dpkg({"-i", common, first}, &output), 0) << output;
    ASSERT_EQ(state(first_name), "ii");
    ASSERT_EQ(state("mervyx-common"), "ii");
    EXPECT_EQ(needs_library(root + "/usr/bin/mervyx", "libfltk"), c.desktop_first);

    // The operator's settings, an instance of the template, enabled links and
    // master.ini files as systemd's DynamicUser keeps them.
    std::ofstream(root + "/etc/default/mervyx", std::ios::app) << "ADDRESS=192.0.2.7\n";
    fs::copy_file(root + "/usr/share/doc/mervyx/instance.conf", root + "/etc/mervyx/cs1.conf");
    std::string wants = root + "/etc/systemd/system/multi-user.target.wants";
    fs::create_directories(wants);
    fs::create_symlink("/usr/lib/systemd/system/mervyx.service", wants + "/mervyx.service");
    fs::create_symlink("/usr/lib/systemd/system/mervyx@.service", wants + "/mervyx@cs1.service");
    fs::create_symlink("/usr/lib/systemd/system/other.service", wants + "/other.service");
    for (const char* state_dir : {"/var/lib/private/mervyx", "/var/lib/private/mervyx-cs1"}) {
        fs::create_directories(root + state_dir);
        std::ofstream(root + state_dir + "/master.ini") << "serial=103200002\r\n";
    }

    ASSERT_EQ(dpkg({"-i", second}, &output), 0) << output;
    EXPECT_EQ(state(second_name), "ii");
    EXPECT_NE(state(first_name), "ii");
    EXPECT_EQ(state("mervyx-common"), "ii");
    EXPECT_EQ(needs_library(root + "/usr/bin/mervyx", "libfltk"), !c.desktop_first);
    EXPECT_NE(read_text(root + "/etc/default/mervyx").find("\nADDRESS=192.0.2.7\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(root + "/etc/mervyx/cs1.conf"));
    EXPECT_TRUE(fs::exists(root + "/var/lib/private/mervyx/master.ini"));
    EXPECT_TRUE(fs::exists(root + "/var/lib/private/mervyx-cs1/master.ini"));
    for (const char* file : {"/usr/lib/systemd/system/mervyx.service", "/usr/lib/systemd/system/mervyx@.service",
                             "/usr/libexec/mervyx/mervyx-start", "/usr/share/doc/mervyx/master.ini.example"})
        EXPECT_TRUE(fs::is_regular_file(root + file)) << file;
    EXPECT_EQ(fs::exists(root + "/usr/share/applications/mervyx.desktop"), !c.desktop_first);

    // What is left of the first edition goes; the units, links and state stay.
    ASSERT_EQ(dpkg({"--purge", first_name}, &output), 0) << output;
    EXPECT_TRUE(fs::is_symlink(wants + "/mervyx@cs1.service"));
    EXPECT_TRUE(fs::exists(root + "/var/lib/private/mervyx-cs1/master.ini"));
    EXPECT_TRUE(fs::exists(root + "/etc/default/mervyx"));
    EXPECT_TRUE(fs::is_regular_file(root + "/usr/lib/systemd/system/mervyx@.service"));

    ASSERT_EQ(dpkg({"--purge", "mervyx-common", second_name}, &output), 0) << output;
    EXPECT_FALSE(fs::is_symlink(wants + "/mervyx.service"));
    EXPECT_FALSE(fs::is_symlink(wants + "/mervyx@cs1.service"));
    EXPECT_TRUE(fs::is_symlink(wants + "/other.service"));
    EXPECT_FALSE(fs::exists(root + "/var/lib/private/mervyx"));
    EXPECT_FALSE(fs::exists(root + "/var/lib/private/mervyx-cs1"));
    EXPECT_FALSE(fs::exists(root + "/etc/default/mervyx"));
    EXPECT_FALSE(fs::exists(root + "/usr/bin/mervyx"));
    EXPECT_FALSE(fs::exists(root + "/usr/lib/systemd/system/mervyx.service"));
    // The operator's own instance settings are not the package's.
    EXPECT_TRUE(fs::exists(root + "/etc/mervyx/cs1.conf"));
}

INSTANTIATE_TEST_SUITE_P(orders, switching,
                         ::testing::Values(switch_case{"console_then_desktop", false},
                                           switch_case{"desktop_then_console", true}),
                         [](const ::testing::TestParamInfo<switch_case>& info) {
                             return std::string(info.param.name);
                         });

struct restart_case {
    const char* name;
    const char* before;   // the version installed first: "this" or an older one
    bool switching;       // then the other edition, or this version again
    const char* restart;  // what the postinst restarts (try-restart), or ""
    const char* named;    // the relays it names, with the command that restarts them, or ""
};

void PrintTo(const restart_case& c, std::ostream* os) { *os << c.name; }

struct upgrading : packages, ::testing::WithParamInterface<restart_case> {};

// An upgrade or a switch under a running systemd: a stand-in systemctl,
// first on the PATH, says which relays run and what their file-descriptor
// stores hold (mervyx@cs1 keeps its sockets there, mervyx.service has an empty
// store), and records every call. The new edition's postinst restarts what
// keeps its sockets, when the version it comes from keeps them, and names the
// rest; nothing is stopped.
TEST_P(upgrading, restarts_the_relays_that_keep_their_sockets_and_names_the_others)
{
    const restart_case& c = GetParam();
    std::string bin = dir + "/bin";
    fs::create_directories(bin);
    fs::create_directories(root + "/run/systemd/system");
    std::string calls = dir + "/systemctl-calls";
    std::ofstream(bin + "/systemctl") << "#!/bin/sh\n"
                                         "echo \"$*\" >> '"
                                      << calls
                                      << "'\n"
                                         "case \"$*\" in\n"
                                         "*list-units*)\n"
                                         "  echo 'mervyx.service loaded active running mervyx UDP relay'\n"
                                         "  echo 'mervyx@cs1.service loaded active running mervyx UDP relay cs1' ;;\n"
                                         "*NFileDescriptorStore*mervyx@cs1.service) echo 3 ;;\n"
                                         "*NFileDescriptorStore*) echo 0 ;;\n"
                                         "esac\n";
    fs::permissions(bin + "/systemctl", fs::perms::owner_all);
    const char* path = getenv("PATH");
    env = {"PATH=" + bin + ":" + (path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin")};

    std::string output;
    if (std::string(c.before) == "this") {
        ASSERT_EQ(dpkg({"-i", common, console}, &output), 0) << output;
    } else {
        ASSERT_EQ(dpkg({"-i", repacked(common, c.before, dir), repacked(console, c.before, dir)}, &output), 0)
            << output;
    }
    fs::remove(calls);
    if (c.switching) {
        ASSERT_EQ(dpkg({"-i", desktop}, &output), 0) << output;
    } else {
        ASSERT_EQ(dpkg({"-i", common, console}, &output), 0) << output;
    }
    std::string called = read_text(calls);
    EXPECT_NE(called.find("daemon-reload"), std::string::npos) << called;
    EXPECT_EQ(called.find("stop"), std::string::npos) << called;
    if (*c.restart != '\0') {
        EXPECT_NE(called.find(std::string("try-restart ") + c.restart + "\n"), std::string::npos) << called;
        EXPECT_NE(output.find("mervyx: restarting these relays on the new program (their players keep their "
                              "internal ports):\nmervyx:   " +
                              std::string(c.restart) + "\n"),
                  std::string::npos)
            << output;
    } else {
        EXPECT_EQ(called.find("restart"), std::string::npos) << called;
        EXPECT_EQ(output.find("mervyx: restarting"), std::string::npos) << output;
    }
    if (*c.named != '\0') {
        EXPECT_NE(output.find("mervyx: these relays still run the program they were started with:\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find(std::string("mervyx:   systemctl restart ") + c.named + "\n"), std::string::npos)
            << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    from, upgrading,
    ::testing::Values(restart_case{"this_version", "this", false, "mervyx@cs1.service", "mervyx.service"},
                      restart_case{"a_version_that_keeps_nothing", "0.0.1", false, "",
                                   "mervyx.service mervyx@cs1.service"},
                      restart_case{"the_other_edition", "this", true, "mervyx@cs1.service", "mervyx.service"}),
    [](const ::testing::TestParamInfo<restart_case>& info) { return std::string(info.param.name); });

}  // namespace
