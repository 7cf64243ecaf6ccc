/*
 * Declares the MQTT options on the command line and binds them to the gateway's settings; nothing
 * is connected or opened here.
 */
#include "MqttOptions.h"

#include <CLI/CLI.hpp>

namespace kestrava_cli {

// An option that is not given leaves its field of `settings` as it was, so defaults set beforehand
// survive. The fields are written when the command line is parsed, so `settings` must still exist
// then.
void addMqttOptions(CLI::App& app, mqtt_gateway::GatewaySettings& settings) {
    const char* const group = "MQTT";
    app.add_option("--mqtt", settings.url,
                   "publish the site on this broker: mqtt://host[:port] or mqtts://host[:port]")
        ->type_name("URL")
        ->group(group);
    app.add_option("--site", settings.site,
                   "the site's name in the topics: Latin letters, digits, - and _ (default: the "
                   "host name)")
        ->type_name("NAME")
        ->group(group);
    app.add_option("--mqtt-user", settings.user, "the user name at the broker")
        ->type_name("NAME")
        ->group(group);
    // Only the file's name is stored here; neither the file nor the environment variable is read
    // at this point.
    app.add_option("--mqtt-password-file", settings.passwordFile,
                   "read the broker's password from this file (default: the environment "
                   "variable KESTRAVA_MQTT_PASSWORD)")
        ->type_name("FILE")
        ->group(group);
    app.add_option("--mqtt-ca", settings.caFile,
                   "the CA certificate to check an mqtts:// broker with (default: the system's)")
        ->type_name("FILE")
        ->group(group);
    app.add_flag("--mqtt-commands", settings.commands,
                 "obey reset and ack commands published on kestrava/SITE/command")
        ->group(group);
}

}  // namespace kestrava_cli
