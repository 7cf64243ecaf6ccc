#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "session/CurrentUser.h"

namespace session {

std::string currentUser() {
    const uid_t uid = ::getuid();
    // Large enough for any entry a directory service hands out.
    std::vector<char> buffer(16384);
    passwd entry = {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

}  // namespace session
