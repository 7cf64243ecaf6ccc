/*
 * Registers the MQTT options and ties a gateway to the monitor. Commands from the gateway are not
 * run in its callback: they are queued in `pending` under the mutex and wake() is called, and the
 * monitor's loop is expected to call runCommands(), which takes the queue and acts on it.
 */
#include "MqttLink.h"

#include <CLI/CLI.hpp>
#include <utility>

#include "kestrava/Kestrava.h"
#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Command.h"

namespace kestrava_cli {

// Each option is bound to a field of `settings` by reference, so that object must outlive the
// parsing of the command line.
void addMqttOptions(CLI::App& app, mqtt_gateway::GatewaySettings& settings) {
    const char* const group = "MQTT";
    app.add_option("--mqtt", settings.url,
                   "publish the site on this broker: mqtt://host[:port] or mqtts://host[:port]")
        ->type_name("URL")
        ->group(group);
    app.add_option("--site", settings.site,
                   "the site's name in the topics: letters, digits, - and _ (default: the host "
                   "name)")
        ->type_name("NAME")
        ->group(group);
    app.add_option("--mqtt-user", settings.user, "the user name at the broker")
        ->type_name("NAME")
        ->group(group);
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

MqttLink::MqttLink(const mqtt_gateway::GatewaySettings& settings, const std::string& journalPath,
                   kestrava::Kestrava& monitor, std::function<void(const std::string&)> message,
                   std::function<void()> wake, std::function<void()> acknowledge)
    : monitor(monitor), wake(std::move(wake)), acknowledge(std::move(acknowledge)) {
    mqtt_gateway::GatewayOptions options = mqtt_gateway::makeOptions(settings);
    options.journalPath = journalPath;
    // The callbacks capture `this`, so the object must stay at its address for as long as the
    // gateway may call them.
    options.readDevice = [this](int address) { return this->monitor.deviceInCallback(address); };
    options.newProtocol = [this] { return this->monitor.isNewProtocol(); };
    options.onMessage = std::move(message);
    options.onCommand = [this](const mqtt_gateway::Command& command) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending.push_back(command);
        }
        // Called once the lock is released, so a thread it wakes can take the queue at once.
        // `this->` names the member; the parameter of the same name has been moved from.
        this->wake();
    };
    // Made last, when every callback and the members they use are in place.
    gateway = std::make_unique<mqtt_gateway::Gateway>(std::move(options));
}

MqttLink::~MqttLink() = default;

void MqttLink::runCommands(bool converterThere) {
    std::deque<mqtt_gateway::Command> commands;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Swapping empties the queue in one step and lets the commands run without the lock: one
        // that arrives meanwhile is queued without waiting and runs at the next call.
        commands.swap(pending);
    }
    for (const mqtt_gateway::Command& command : commands) {
        // Without the converter a reset is dropped, not kept for later, as it has already left the
        // queue. An acknowledgement does not go through the converter check and still runs.
        if (!converterThere && command.kind != mqtt_gateway::Command::Kind::Ack) {
            continue;
        }
        switch (command.kind) {
            case mqtt_gateway::Command::Kind::ResetAll:
                monitor.resetAll();
                break;
            case mqtt_gateway::Command::Kind::Reset:
                // The gateway checked the address against the variant in use when it came.
                if (monitor.isNewProtocol()) {
                    // The flag is set before the CRC is updated, so that the CRC belongs to the
                    // command as it is sent.
                    zorvel_protocol::newp::Command reset(static_cast<unsigned>(command.address));
                    reset.setReset(true);
                    reset.updateCrc();
                    monitor.sendCommand(reset);
                } else if (command.address <= 63) {
                    // The variant is asked for again here and may have changed since the command
                    // came: an address of 100 queued under the new protocol sends nothing if the
                    // old one is in use now.
                    zorvel_protocol::oldp::Command reset(static_cast<unsigned>(command.address));
                    reset.setReset(true);
                    reset.updateCrc();
                    monitor.sendCommand(reset);
                }
                break;
            case mqtt_gateway::Command::Kind::Ack:
                acknowledge();
                break;
        }
    }
}

}  // namespace kestrava_cli
