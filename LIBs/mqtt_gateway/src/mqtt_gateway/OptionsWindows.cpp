// The settings' view of the machine on Windows: the computer's name, and the password variable.
#include <windows.h>

#include <cstdlib>

#include "mqtt_gateway/Options.h"

namespace mqtt_gateway {

GatewayOptions makeOptions(const GatewaySettings& settings) {
    char host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof host;
    if (!GetComputerNameA(host, &size)) {
        host[0] = '\0';
    }
    std::optional<std::string> password;
    if (const char* value = std::getenv("KESTRAVA_MQTT_PASSWORD")) {
        password = value;
        // Read once, and no program the monitor starts inherits it (an empty value removes it).
        _putenv_s("KESTRAVA_MQTT_PASSWORD", "");
    }
    return makeOptions(settings, host, password);
}

}  // namespace mqtt_gateway
