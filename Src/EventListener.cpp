#include "EventListener.h"

#include <chrono>
#include <string>
#include <thread>

namespace {

// Gives the GUI's reaction to a lost link time to begin before the engine thread goes on.
constexpr std::chrono::milliseconds disconnectPause(100);

}  // namespace

EventListener::EventListener(QObject* parent) : QObject(parent) {}

EventListener::~EventListener() = default;

void EventListener::log(const zorvel_system::SystemEvent& event) {
    const std::string line = event.toString();
    emit newLogMessage(QString::fromUtf8(line.data(), static_cast<int>(line.size())));
}

void EventListener::onSystemMessage(const zorvel_system::SystemEvent& event) {
    log(event);
}

void EventListener::onDisconnect(const zorvel_system::SystemEvent& event) {
    log(event);
    emit disconnectDetected();
    std::this_thread::sleep_for(disconnectPause);
}

void EventListener::onCurrentAddress(int address) {
    emit currentAddressChanged(address);
}

void EventListener::onCommand(const zorvel_system::CommandEvent& event) {
    emit currentAddressChanged(event.address());
    // A confirmed reset has put the device back to normal in the model without a report.
    if (event.reset() && event.confirmed()) {
        emit deviceNormState(event.address());
        emit resetConfirmed(event.address());
    }
    log(event);
}

void EventListener::onAnswer(const zorvel_system::DeviceEvent& event) {
    log(event);
}

void EventListener::onDeviceFound(const zorvel_system::DeviceEvent& event) {
    emit deviceNormState(event.address());
    log(event);
}

void EventListener::onDeviceLost(const zorvel_system::DeviceEvent& event) {
    emit deviceNotAvailable(event.address());
    log(event);
}

void EventListener::onWrongProtocol(const zorvel_system::DeviceEvent& event) {
    emit wrongProtocolDetected(event.address());
    log(event);
}

void EventListener::onCrcError(const zorvel_system::DeviceEvent& event) {
    emit crcErrorChanged(event.address(), true);
    log(event);
}

void EventListener::onDeviceReset(const zorvel_system::DeviceEvent& event) {
    emit deviceNormState(event.address());
    log(event);
}

void EventListener::onTamper(const zorvel_system::DeviceEvent& event) {
    emit tamperChanged(event.address(), true);
    log(event);
}

void EventListener::onOutsFailure(const zorvel_system::DeviceEvent& event) {
    emit outsFailureChanged(event.address(), true);
    log(event);
}

void EventListener::onBadPower(const zorvel_system::DeviceEvent& event) {
    emit badPowerChanged(event.address(), true);
    log(event);
}

void EventListener::onLoopChanged(const zorvel_system::LoopLineEvent& event) {
    if (event.number() == 1) {
        emit loop1Changed(event.address(), event.state());
    } else if (event.number() == 2) {
        emit loop2Changed(event.address(), event.state());
    }
    log(event);
}

void EventListener::onLineChanged(const zorvel_system::LoopLineEvent& event) {
    if (event.number() == 3) {
        emit line3Changed(event.address(), event.state());
    } else if (event.number() == 4) {
        emit line4Changed(event.address(), event.state());
    }
    log(event);
}

void EventListener::onDeviceType(const zorvel_system::DeviceEvent& event) {
    log(event);
}
