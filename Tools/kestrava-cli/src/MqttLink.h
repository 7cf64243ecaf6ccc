#pragma once

#include "mqtt_gateway/Options.h"

namespace CLI {
class App;
}

namespace kestrava_cli {

// --mqtt, --site, --mqtt-user, --mqtt-password-file, --mqtt-ca and --mqtt-commands. There is
// no option for the password itself: a command line is readable by every user of the machine.
void addMqttOptions(CLI::App& app, mqtt_gateway::GatewaySettings& settings);

// The broker itself is the monitoring session's (session::MqttLink).

}  // namespace kestrava_cli
