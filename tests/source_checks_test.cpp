// The source checks (scripts/check_layers.sh, scripts/check_format.sh) on small
// trees of their own: what they list, and that a tree that keeps the rules passes.
#include "tests/peers/work_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// What a checked script left behind: its exit status and all that it printed. check_tree fills it
// by building a small git tree in the current folder and running one script there, and the tests
// compare both parts exactly. Each test therefore makes its work_dir before it calls check_tree,
// and calls it once, since the copying of the script refuses to overwrite a file.
struct run_result {
    // The script's own exit code, or -1 when git failed, the script's shell could not be started
    // or a signal ended it. Exit codes run from 0 to 255, so -1 is never mistaken for one.
    int status;
    std::string output;
};

// Lays out files (path, content) in the working folder as a git tree with the
// script and the project's .clang-format in it, and runs the script there.
run_result check_tree(const std::string& script, const std::vector<std::pair<std::string, std::string>>& files)
{
    // copy_file makes no folders, so this one has to be there first.
    std::filesystem::create_directories("scripts");
    // The two literals join into one before the + is applied, which gives a std::string to add to.
    std::filesystem::copy_file(MERVYX_SOURCE_DIR "/scripts/" + script, "scripts/" + script);
    std::filesystem::copy_file(MERVYX_SOURCE_DIR "/.clang-format", ".clang-format");
    for (const auto& [path, content] : files) {
        std::filesystem::path p(path);
        // A file at the top of the tree, such as top.cpp, has an empty parent path and so no
        // folder to make.
        if (p.has_parent_path())
            std::filesystem::create_directories(p.parent_path());
        write_whole_file(path.c_str(), content);
    }
    // The result for the early returns below: with no output and -1, both of a test's comparisons
    // fail.
    run_result r{-1, ""};
    // Staging the files makes git list them as tracked. Nothing is committed, so the machine needs
    // no git user name set up.
    if (std::system("git init -q . && git add -A") != 0)
        return r;
    // popen hands over standard output alone, so standard error is sent into it and the tests see
    // both. Naming sh makes the script's executable bit irrelevant.
    std::string command = "sh scripts/" + script + " 2>&1";
    std::FILE* out = popen(command.c_str(), "r");
    if (!out)
        return r;
    char buf[512];
    std::size_t n;
    // Reads until the script closes its output. A script with more to say than the pipe holds
    // would wait for a reader, so the reading has to end before pclose waits for the script. Each
    // block is appended by its length, as fread adds no terminator.
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
        r.output.append(buf, n);
    int status = pclose(out);
    // pclose returns a wait status, not the exit code: a script that exits with 1 gives 256 on
    // Linux, which WEXITSTATUS turns back into 1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The allowed includes: downwards past a layer (relay/ to platform/), within a folder, and from
// app/ to both the front-end and the relay. An include that matches no file of the tree, such as
// version.h, passes too.
TEST(check_layers, tree_that_keeps_the_rules_passes)
{
    work_dir dir;
    run_result r = check_tree(
        "check_layers.sh",
        {
            {"app/main.cpp", "#include \"app/main.h\"\n#include \"relay/loop.h\"\n#include \"master/file.h\"\n"
                             "#include \"platform/platform.h\"\n#include \"version.h\"\n#include <cstdio>\n"},
            {"app/main.h", "#pragma once\n#include \"platform/platform.h\"\n"},
            {"app/mervyx.rc", "#include \"main.h\"\n"},
            {"relay/loop.h", "#pragma once\n#include \"master/file.h\"\n"},
            {"relay/loop.cpp", "#include \"relay/loop.h\"\n#include \"platform/platform.h\"\n"},
            {"master/file.h", "#pragma once\n#include \"platform/platform.h\"\n"},
            {"master/file.cpp", "#include \"master/file.h\"\n#include \"common/words.h\"\n"},
            {"platform/platform.h", "#pragma once\n"},
            {"platform/posix/net.cpp", "#include \"platform/platform.h\"\n"},
            {"front_end/console/lines.h", "#pragma once\n#include \"platform/platform.h\"\n"},
            {"front_end/console/lines.cpp", "#include \"front_end/console/lines.h\"\n#include \"common/words.h\"\n"},
            {"app/front_end.cpp", "#include \"front_end/console/lines.h\"\n#include \"relay/loop.h\"\n"},
            // common/ stands beside platform/, below the rest.
            {"common/words.h", "#pragma once\n"},
            {"common/words.cpp", "#include \"common/words.h\"\n"},
            {"relay/words.cpp", "#include \"common/words.h\"\n"},
            {"cmake/link_check.cpp", "int main() { return 0; }\n"},
            // tests/ and bench/ may include anything, each other too.
            {"tests/support/peer.h", "#pragma once\n#include \"app/main.h\"\n"},
            {"tests/loop_test.cpp", "#include \"tests/support/peer.h\"\n#include \"relay/loop.h\"\n"},
            {"bench/load.cpp", "#include \"app/main.h\"\n#include \"tests/support/peer.h\"\n"},
        });
    // The script's output goes into the failure message, since it names the include that was
    // refused.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output,
              "include rules hold: every file in a folder of the layers, none includes one above or beside its own, "
              "no circles\n");
}

// Besides plain includes from below, the tree holds spellings that a simple search would miss:
// spaces after the #, angle brackets around a project file, and a header named from its own
// folder.
TEST(check_layers, lists_every_include_from_below_and_every_circle)
{
    work_dir dir;
    // The headers of a, b and c include nothing, so no circle exists between files as such. It
    // appears only when a header and its source count as one unit: a.cpp needs b, b.cpp needs c
    // and c.cpp needs a.
    run_result r = check_tree(
        "check_layers.sh",
        {
            {"app/startup.h", "#pragma once\n"},
            {"app/resource.h", "#pragma once\n"},
            {"relay/relay.h", "#pragma once\n"},
            {"master/file.h", "#pragma once\n"},
            {"platform/platform.h", "#pragma once\n"},
            {"platform/console/console.cpp", "#include \"platform/platform.h\"\n#  include \"app/resource.h\"\n"},
            {"platform/posix/net.cpp", "#include <master/file.h>\n"},
            {"master/file.cpp", "#include \"master/file.h\"\n#include \"relay/relay.h\"\n"},
            {"relay/loop.cpp", "#include \"relay/relay.h\"\n#include \"app/startup.h\"\n#include \"tests/peer.h\"\n"},
            {"tests/peer.h", "#pragma once\n"},
            // Three sources that reach each other through their headers, one of
            // them by a name from its own folder.
            {"relay/a.h", "#pragma once\n"},
            {"relay/b.h", "#pragma once\n"},
            {"relay/c.h", "#pragma once\n"},
            {"relay/a.cpp", "#include \"relay/a.h\"\n#include \"relay/b.h\"\n"},
            {"relay/b.cpp", "#include \"relay/b.h\"\n#include \"c.h\"\n"},
            {"relay/c.cpp", "#include \"relay/c.h\"\n#include \"relay/a.h\"\n"},
            // Two that call each other.
            {"master/x.h", "#pragma once\n"},
            {"master/y.h", "#pragma once\n"},
            {"master/x.cpp", "#include \"master/y.h\"\n"},
            {"master/y.cpp", "#include \"master/x.h\"\n"},
        });
    EXPECT_EQ(r.status, 1);
    // Single includes come first, ordered by the including file, then the circles with the
    // includes that close them. A circle counts once however many includes it has: five includes
    // from below and two circles make 7. The bare "c.h" in relay/b.cpp is reported by its full
    // path, relay/c.h.
    EXPECT_EQ(r.output, "above: master/file.cpp includes relay/relay.h (relay/ is above master/)\n"
                        "above: platform/console/console.cpp includes app/resource.h (app/ is above platform/)\n"
                        "above: platform/posix/net.cpp includes master/file.h (master/ is above platform/)\n"
                        "above: relay/loop.cpp includes app/startup.h (app/ is above relay/)\n"
                        "above: relay/loop.cpp includes tests/peer.h (tests/ is above relay/)\n"
                        "circle: master/x master/y\n"
                        "  master/x.cpp includes master/y.h\n"
                        "  master/y.cpp includes master/x.h\n"
                        "circle: relay/a relay/b relay/c\n"
                        "  relay/a.cpp includes relay/b.h\n"
                        "  relay/b.cpp includes relay/c.h\n"
                        "  relay/c.cpp includes relay/a.h\n"
                        "7 violation(s) of the include rules\n");
}

// The front-ends stand on platform/ beside the relay's chain: only app/ and
// the tests reach both.
TEST(check_layers, lists_every_include_between_the_front_ends_and_the_relay)
{
    work_dir dir;
    // app/main.cpp and tests/lines_test.cpp include both sides and must stay out of the list, so
    // the tree shows the allowed case beside the refused ones.
    run_result r = check_tree(
        "check_layers.sh",
        {
            {"app/main.cpp", "#include \"front_end/console/lines.h\"\n#include \"relay/run.h\"\n"},
            {"front_end/console/lines.h", "#pragma once\n#include \"platform/window.h\"\n"},
            {"front_end/console/lines.cpp",
             "#include \"front_end/console/lines.h\"\n#include \"relay/run.h\"\n#include \"master/file.h\"\n"},
            {"master/file.h", "#pragma once\n#include \"platform/window.h\"\n"},
            {"platform/window.h", "#pragma once\n"},
            {"platform/posix/start_up.cpp", "#include \"front_end/console/lines.h\"\n"},
            {"relay/run.h", "#pragma once\n#include \"master/file.h\"\n"},
            {"relay/loop.cpp", "#include \"relay/run.h\"\n#include \"front_end/console/lines.h\"\n"},
            {"tests/lines_test.cpp", "#include \"front_end/console/lines.h\"\n#include \"relay/run.h\"\n"},
        });
    EXPECT_EQ(r.status, 1);
    // The front-end is beside master/ as well as relay/, but above platform/, so the same header
    // is refused with two different words: "beside" from relay/loop.cpp and "above" from
    // platform/posix/start_up.cpp. The folder of the included file is named first in the brackets.
    EXPECT_EQ(
        r.output,
        "beside: front_end/console/lines.cpp includes relay/run.h (relay/ and front_end/ include nothing of each "
        "other)\n"
        "beside: front_end/console/lines.cpp includes master/file.h (master/ and front_end/ include nothing of "
        "each other)\n"
        "above: platform/posix/start_up.cpp includes front_end/console/lines.h (front_end/ is above platform/)\n"
        "beside: relay/loop.cpp includes front_end/console/lines.h (front_end/ and relay/ include nothing of each "
        "other)\n"
        "4 violation(s) of the include rules\n");
}

// common/ and platform/ stand beside each other below the rest; a folder that
// the script does not know is refused, and so is an include of one.
TEST(check_layers, lists_every_include_between_common_and_platform_and_every_unknown_folder)
{
    work_dir dir;
    // cmake/ is a known folder, yet may not include from relay/. The includes of common/ from
    // relay/ and from tests/fuzz/ are allowed and must not be listed.
    run_result r = check_tree("check_layers.sh",
                              {
                                  {"cmake/link_check.cpp", "#include \"relay/relay.h\"\n"},
                                  {"common/words.h", "#pragma once\n#include \"platform/platform.h\"\n"},
                                  {"common/words.cpp", "#include \"common/words.h\"\n#include \"master/file.h\"\n"},
                                  {"master/file.h", "#pragma once\n"},
                                  {"platform/platform.h", "#pragma once\n"},
                                  {"platform/net.cpp", "#include \"common/words.h\"\n"},
                                  {"relay/relay.h", "#pragma once\n#include \"common/words.h\"\n"},
                                  {"relay/loop.cpp", "#include \"relay/relay.h\"\n#include \"xyz/extra.h\"\n"},
                                  {"tests/fuzz/words_fuzz.cpp", "#include \"common/words.h\"\n"},
                                  {"top.cpp", "#include \"relay/relay.h\"\n"},
                                  {"xyz/extra.h", "#pragma once\n"},
                                  {"xyz/extra.cpp", "#include \"xyz/extra.h\"\n#include \"relay/relay.h\"\n"},
                              });
    EXPECT_EQ(r.status, 1);
    // A file outside the layers is reported once for where it lies, and its includes are not
    // judged: top.cpp and xyz/extra.cpp both include relay/relay.h without a line for it. The
    // lines follow the order of the paths, so common/words.cpp comes before common/words.h.
    EXPECT_EQ(r.output,
              "beside: cmake/link_check.cpp includes relay/relay.h (relay/ and cmake/ include nothing of each other)\n"
              "above: common/words.cpp includes master/file.h (master/ is above common/)\n"
              "beside: common/words.h includes platform/platform.h (platform/ and common/ include nothing of each "
              "other)\n"
              "beside: platform/net.cpp includes common/words.h (common/ and platform/ include nothing of each other)\n"
              "unknown: relay/loop.cpp includes xyz/extra.h (xyz/ is no folder of the layers)\n"
              "unknown: top.cpp (the top of the tree is no folder of the layers)\n"
              "unknown: xyz/extra.cpp (xyz/ is no folder of the layers)\n"
              "unknown: xyz/extra.h (xyz/ is no folder of the layers)\n"
              "8 violation(s) of the include rules\n");
}

TEST(check_format, lists_each_file_that_clang_format_would_change)
{
    work_dir dir;
    // Only b/c.h has spacing to change. a.cpp and d.cpp show two layouts that both stand, a short
    // function on one line and a longer one with its braces on their own lines. e.txt has a double
    // space, but is no C++ file.
    run_result r = check_tree("check_format.sh", {
                                                     {"a.cpp", "int f() { return 1; }\n"},
                                                     {"b/c.h", "int  g( );\n"},
                                                     {"d.cpp", "int h(int x)\n{\n    x++;\n    return x;\n}\n"},
                                                     {"e.txt", "not  C++\n"},
                                                 });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "not formatted: b/c.h\n1 of 3 files differ from clang-format-14's layout\n");
}

// The counterpart of the test above, with b/c.h in its corrected spacing. A tree without
// differences gets status 0 and a summary of its own rather than "0 of 2 files".
TEST(check_format, passes_a_tree_laid_out_as_clang_format_does)
{
    work_dir dir;
    run_result r = check_tree("check_format.sh", {{"a.cpp", "int f() { return 1; }\n"}, {"b/c.h", "int g();\n"}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "all 2 files as clang-format-14 lays them out\n");
}

}  // namespace
