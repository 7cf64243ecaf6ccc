#pragma once

#include <string>
#include <variant>

#include "journal/Render.h"
#include "zorvel_system/Reason.h"

namespace kestrava_cli {

// A file named in the options (the configuration, a password, a certificate), as it is now.
struct RegularFile {
    std::string text;   // empty unless asked for
    unsigned mode = 0;  // its permission bits (POSIX); on Windows always 0
};

// Opens `name` without waiting on it (a FIFO would wait for a writer that never comes) and
// makes sure it is a regular file; with `readText`, reads it whole. Otherwise what keeps it
// from being read, worded to follow "FILE: ": "cannot be read: " and the system's reason, or
// "cannot be read: it is not a file". One file per platform, picked by CMake.
std::variant<RegularFile, std::string> readRegularFile(const std::string& name, bool readText);

// "cannot be read: " and the reason of an errno value, in this program's English: the C
// library's own text is in the language of the process's locale.
inline std::string cannotBeRead(int error) {
    const std::string reason = zorvel_system::reason::fromErrno(error);
    return "cannot be read: " +
           journal::renderReason(reason, journal::Language::English).value_or(reason);
}

}  // namespace kestrava_cli
