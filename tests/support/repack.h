// A Debian package of this build under another version, for upgrades.
#pragma once

#include <string>

// A copy of deb in folder under another version (its mervyx-common dependency too, so that
// a repacked set stays one): its path.
std::string repacked(const std::string& deb, const std::string& version, const std::string& folder);
