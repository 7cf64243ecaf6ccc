// The settings' view of the machine on Windows: the computer's name, the password variable and
// the files named in the settings.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

std::optional<std::string> unreadableFile(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (std::filesystem::is_directory(status)) {
        return "is_a_directory";
    }
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return "not_a_file";
    }
    if (!std::ifstream(path, std::ios::binary)) {
        return std::filesystem::exists(status) ? "no_access" : "no_such_file";
    }
    return std::nullopt;
}

}  // namespace mqtt_gateway
