// dpkg-deb -R, the control file's Version, dpkg-deb -b.
#include "tests/support/repack.h"

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>

std::string repacked(const std::string& deb, const std::string& version, const std::string& folder)
{
    // "mervyx_1.0_amd64.deb" as version 2.0 becomes "mervyx_1.0_amd64-as-2.0.deb", so the original
    // stays beside it.
    std::string tree = folder + "/" + std::filesystem::path(deb).stem().string() + "-as-" + version;
    std::string out = tree + ".deb";
    // With set -e the first failing step gives the exit code checked below. Paths stand in single
    // quotes and version inside a sed expression, so neither may contain those delimiters.
    std::string script = "set -e; rm -rf '" + tree + "'; dpkg-deb -R '" + deb + "' '" + tree +
                         "'; sed -i -e 's/^Version: .*/Version: " + version +
                         "/' -e 's/mervyx-common (= [^)]*)/mervyx-common (= " + version + ")/' '" + tree +
                         "/DEBIAN/control'; dpkg-deb -b '" + tree + "' '" + out + "' >/dev/null; rm -rf '" + tree + "'";
    std::string output;
    EXPECT_EQ(run_program("/bin/sh", {"-c", script}, folder, &output), 0) << output;
    return out;
}
