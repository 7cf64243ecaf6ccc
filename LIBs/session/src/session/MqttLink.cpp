/*
 * Carries broker commands from the gateway's thread to the engine through two queues under one
 * mutex. take() puts a command in incoming, release() moves it to pending once it is journaled and
 * wakes the loop, and runCommands() carries it out from there. Resets are spaced by onBus and
 * pollsAfterLast, which the loop's thread alone touches and which therefore need no lock.
 */
#include "session/MqttLink.h"

#include <algorithm>
#include <utility>

#include "kestrava/Kestrava.h"
#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Command.h"
#include "zorvel_system/Reason.h"

namespace session {

MqttLink::MqttLink(const mqtt_gateway::GatewaySettings& settings, const std::string& journalPath,
                   kestrava::Kestrava& monitor,
                   std::function<void(const journal::ProgramMessage&)> message,
                   std::function<void()> wake, std::function<void()> acknowledge)
    : monitor(monitor), wake(std::move(wake)), acknowledge(std::move(acknowledge)) {
    mqtt_gateway::GatewayOptions options = mqtt_gateway::makeOptions(settings);
    options.journalPath = journalPath;
    options.readDevice = [this](int address) { return this->monitor.deviceInCallback(address); };
    options.newProtocol = [this] { return this->monitor.isNewProtocol(); };
    options.onMessage = std::move(message);
    options.onCommand = [this](const mqtt_gateway::Command& command) { return take(command); };
    options.onCommandRecorded = [this] { release(); };
    // The handlers above use this object's queues and callbacks. As the last member declared, the
    // gateway is destroyed first, while those still exist.
    gateway = std::make_unique<mqtt_gateway::Gateway>(std::move(options));
}

MqttLink::~MqttLink() = default;

mqtt_gateway::CommandOutcome MqttLink::take(const mqtt_gateway::Command& command) {
    using Outcome = mqtt_gateway::CommandOutcome;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Looked for in both queues and before the limit, so a repeat is merged even when the
        // queues are full. A command already popped by runCommands() is no longer found, and its
        // repeat counts as a new one.
        if (std::find(pending.begin(), pending.end(), command) != pending.end() ||
            std::find(incoming.begin(), incoming.end(), command) != incoming.end()) {
            return {Outcome::Kind::Merged, {}};
        }
        // Both queues share the limit: with 10 pending and 6 incoming, the next different command
        // is refused.
        if (pending.size() + incoming.size() >= kMaxWaiting) {
            return {Outcome::Kind::Refused,
                    zorvel_system::reason::with("commands_waiting", std::to_string(kMaxWaiting))};
        }
        incoming.push_back(command);
    }
    return {};
}

void MqttLink::release() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (incoming.empty()) {
            return;
        }
        pending.insert(pending.end(), incoming.begin(), incoming.end());
        incoming.clear();
    }
    // Called with the mutex free, so that a callback coming back into this class does not
    // deadlock.
    wake();
}

bool MqttLink::commandsWaiting() {
    std::lock_guard<std::mutex> lock(mutex);
    return !pending.empty();
}

// Works in two steps: the engine's command queue must run empty, then the poll count at that
// moment must be passed. If the queue is found empty at 41 polls, the next reset goes out at 42.
// Before the first reset there is no count to pass, and the bus is free at once.
bool MqttLink::busFree(bool pollingHeld) {
    if (onBus) {
        if (monitor.commandsWaiting() > 0) {
            return false;
        }
        onBus = false;
        pollsAfterLast = gateway->pollsSeen();
    }
    return pollingHeld || !pollsAfterLast || gateway->pollsSeen() > *pollsAfterLast;
}

void MqttLink::runCommands(bool converterThere, bool pollingHeld) {
    for (;;) {
        mqtt_gateway::Command command;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (pending.empty()) {
                return;
            }
            command = pending.front();
            const bool reset = command.kind != mqtt_gateway::Command::Kind::Ack;
            // The reset stays at the front, so an acknowledgement queued behind it waits too and
            // the order of arrival is kept.
            if (reset && converterThere && !busFree(pollingHeld)) {
                return;
            }
            // Popped under the lock but carried out after it, so the gateway's thread can go on
            // adding commands meanwhile.
            pending.pop_front();
            if (reset && !converterThere) {
                continue;
            }
        }
        switch (command.kind) {
            case mqtt_gateway::Command::Kind::ResetAll:
                monitor.resetAll();
                onBus = true;
                break;
            case mqtt_gateway::Command::Kind::Reset:
                // The gateway checked the address against the variant in use when it came.
                if (monitor.isNewProtocol()) {
                    zorvel_protocol::newp::Command reset(static_cast<unsigned>(command.address));
                    reset.setReset(true);
                    reset.updateCrc();
                    monitor.sendCommand(reset);
                    onBus = true;
                } else if (command.address <= 63) {
                    // The variant may have changed since that check: address 64 taken under the
                    // new protocol is dropped here, and onBus stays as it was because nothing was
                    // sent.
                    zorvel_protocol::oldp::Command reset(static_cast<unsigned>(command.address));
                    reset.setReset(true);
                    reset.updateCrc();
                    monitor.sendCommand(reset);
                    onBus = true;
                }
                break;
            case mqtt_gateway::Command::Kind::Ack:
                acknowledge();
                break;
        }
    }
}

}  // namespace session
