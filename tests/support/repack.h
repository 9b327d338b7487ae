// A Debian package of this build under another version, for upgrades.
#pragma once

#include <string>

// A copy of the package deb in folder, with the version of its control file
// (and of an edition's dependency on mervyx-common, so packages repacked
// together stay a set) set to version, as dpkg-deb unpacks and builds it: its
// path. The test fails when dpkg-deb does.
std::string repacked(const std::string& deb, const std::string& version, const std::string& folder);
