// The settings' view of the machine on POSIX systems: the host name, the password variable and
// the files named in the settings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <climits>
#include <cstdlib>

#include "mqtt_gateway/Options.h"
#include "zorvel_system/Reason.h"

namespace mqtt_gateway {

GatewayOptions makeOptions(const GatewaySettings& settings) {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        host[0] = '\0';
    }
    std::optional<std::string> password;
    if (const char* value = std::getenv("KESTRAVA_MQTT_PASSWORD")) {
        password = value;
        // Read once, and no program the monitor starts (the alert command) inherits it.
        ::unsetenv("KESTRAVA_MQTT_PASSWORD");
    }
    return makeOptions(settings, host, password);
}

std::optional<std::string> unreadableFile(const std::string& path) {
    // Not blocking: a FIFO would wait for a writer that never comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return zorvel_system::reason::fromErrno(errno);
    }
    struct stat status = {};
    std::optional<std::string> why;
    if (::fstat(fd, &status) != 0) {
        why = zorvel_system::reason::fromErrno(errno);
    } else if (S_ISDIR(status.st_mode)) {
        why = "is_a_directory";
    } else if (!S_ISREG(status.st_mode)) {
        why = "not_a_file";
    }
    ::close(fd);
    return why;
}

}  // namespace mqtt_gateway
