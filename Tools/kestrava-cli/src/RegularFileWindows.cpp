#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "RegularFile.h"

namespace kestrava_cli {

// Windows has no FIFO to wait on, and its file modes say nothing of who may read a file: the
// mode is left 0, which no owner-only check refuses.
std::variant<RegularFile, std::string> readRegularFile(const std::string& name, bool readText) {
    const int fd = ::_open(name.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        return cannotBeRead(errno);
    }
    struct _stat64 status = {};
    RegularFile file;
    std::string failure;
    if (::_fstat64(fd, &status) != 0) {
        failure = cannotBeRead(errno);
    } else if ((status.st_mode & _S_IFMT) != _S_IFREG) {
        failure = "cannot be read: it is not a file";
    } else if (readText) {
        char buffer[4096];
        for (int n; (n = ::_read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                failure = cannotBeRead(errno);
                break;
            }
            file.text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::_close(fd);
    if (!failure.empty()) {
        return failure;
    }
    return file;
}

}  // namespace kestrava_cli
