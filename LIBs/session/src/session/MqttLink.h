#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mqtt_gateway/Gateway.h"
#include "mqtt_gateway/Options.h"

namespace kestrava {
class Kestrava;
}

namespace session {

// The site on an MQTT broker, for a session. Commands from the broker arrive on the
// gateway's thread but the engine is driven from one thread only, so they wait here until
// the session's loop takes them with runCommands, and only once the gateway has journaled
// their receipt: the record never shows what a command did before the command.
//
// The broker must never hold up polling, however many commands come: a command equal to one
// still waiting is merged into it, at most kMaxWaiting wait (the rest are refused with the
// reason), and a reset goes to the bus only when the one before it has left the bus and a
// poll has begun since.
class MqttLink {
public:
    static constexpr std::size_t kMaxWaiting = 16;

    // Checks the settings and reads the password; throws mqtt_gateway::OptionsError.
    // `message` takes the gateway's words for the log (any thread), `wake` rouses the loop,
    // `acknowledge` acknowledges the active alarms (on the loop's thread).
    MqttLink(const mqtt_gateway::GatewaySettings& settings, const std::string& journalPath,
             kestrava::Kestrava& monitor,
             std::function<void(const journal::ProgramMessage&)> message,
             std::function<void()> wake, std::function<void()> acknowledge);
    ~MqttLink();

    zorvel_system::SystemEventListener& listener() { return gateway->listener(); }
    void start() { gateway->start(); }
    void stop() { gateway->stop(); }
    void setLinkConnected(bool connected) { gateway->setLinkConnected(connected); }
    // Whether the broker has the site now, for a front-end's status display.
    bool isConnected() const { return gateway->isConnected(); }
    // Before every start of polling.
    void pollingStarted() { gateway->pollingStarted(); }

    // On the loop's thread: carries out the commands whose turn has come. Without the
    // converter (`converterThere` false) the resets are dropped: a closed port would take
    // them without a word, and a reset kept until the converter is back would come out of the
    // blue; the link topic tells the sender why. While the operator holds polling
    // (`pollingHeld`) no poll comes between commands, and none is waited for.
    void runCommands(bool converterThere = true, bool pollingHeld = false);
    // Commands wait for their turn: the loop should call runCommands again soon.
    bool commandsWaiting();

private:
    mqtt_gateway::CommandOutcome take(const mqtt_gateway::Command& command);
    // The commands taken have their rows in the journal: their turn may come.
    void release();
    bool busFree(bool pollingHeld);

    kestrava::Kestrava& monitor;
    std::function<void()> wake;
    std::function<void()> acknowledge;
    std::mutex mutex;
    // Taken, and waiting for the gateway to journal their receipt.
    std::deque<mqtt_gateway::Command> incoming;
    // Journaled, and waiting for their turn.
    std::deque<mqtt_gateway::Command> pending;
    // The loop's thread only.
    bool onBus = false;
    std::optional<std::uint64_t> pollsAfterLast;
    std::unique_ptr<mqtt_gateway::Gateway> gateway;
};

}  // namespace session
