#include <windows.h>

#include <string>

#include "session/CurrentUser.h"

namespace session {

namespace {

// The journal and the log are UTF-8; a Windows account name may be in any script.
std::string utf8(const wchar_t* text, int length) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string converted(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, converted.data(), bytes, nullptr, nullptr);
    return converted;
}

}  // namespace

std::string currentUser() {
    // The account of the process's own token: unlike %USERNAME%, not whatever the starter set.
    // UNLEN (256) characters and the terminating null are the most an account name has.
    wchar_t name[257] = {};
    DWORD length = sizeof name / sizeof name[0];
    if (::GetUserNameW(name, &length) && length > 1) {
        // The length counts the terminating null.
        std::string account = utf8(name, static_cast<int>(length - 1));
        if (!account.empty()) {
            return account;
        }
    }
    // Only a token without an account gets here; the error code says what Windows refused.
    return "account unknown (error " + std::to_string(::GetLastError()) + ")";
}

}  // namespace session
