#pragma once

#include "mqtt_gateway/Options.h"

namespace CLI {
class App;
}

namespace kestrava_cli {

// --mqtt, --site, --mqtt-user, --mqtt-password-file, --mqtt-ca and --mqtt-commands. There is
// no option for the password itself: a command line is readable by every user of the machine.
// The link to the broker itself is the monitoring session's (session::MqttLink).
void addMqttOptions(CLI::App& app, mqtt_gateway::GatewaySettings& settings);

}  // namespace kestrava_cli
