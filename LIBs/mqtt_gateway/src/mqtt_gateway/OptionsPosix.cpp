// The settings' view of the machine on POSIX systems: the host name, and the password variable.
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "mqtt_gateway/Options.h"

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

}  // namespace mqtt_gateway
