#pragma once

#include <string>
#include <vector>

namespace kestrava_cli {

// A part of the monitor that a build can leave out, and the options that need it.
struct PartNotInBuild {
    std::string what;  // as it follows "not in this build: "
    std::vector<std::string> options;
};

// What this build leaves out: nothing on Linux; the Windows build has no SQLite, libmosquitto
// or way to run the alert program (Debian's archive has no Windows builds of the libraries).
// One file per build, picked by CMake. The options of a part left out are still known, so that
// their use is refused in those words rather than as an unknown option.
const std::vector<PartNotInBuild>& partsNotInBuild();

}  // namespace kestrava_cli
