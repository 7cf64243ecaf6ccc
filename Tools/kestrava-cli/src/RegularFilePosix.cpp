/*
 * Opens a file, checks its type, optionally reads it whole, and returns either the file or the
 * reason for failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "RegularFile.h"

namespace kestrava_cli {

std::variant<RegularFile, std::string> readRegularFile(const std::string& name, bool readText) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return cannotBeRead(errno);
    }
    struct stat status = {};
    RegularFile file;
    std::string failure;
    // The open descriptor is checked, not the name, so the file examined is the one read even if
    // the name is replaced meanwhile.
    if (::fstat(fd, &status) != 0) {
        failure = cannotBeRead(errno);
    } else if (!S_ISREG(status.st_mode)) {
        failure = "cannot be read: it is not a file";
    } else if (readText) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                failure = cannotBeRead(errno);
                break;
            }
            file.text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // Text read before an error is discarded, never returned as if whole.
    if (!failure.empty()) {
        return failure;
    }
    // Drops the file type bits: 0100600 becomes 0600.
    file.mode = static_cast<unsigned>(status.st_mode) & 07777;
    return file;
}

}  // namespace kestrava_cli
