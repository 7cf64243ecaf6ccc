/*
 * Turns the polling system's callbacks into Qt signals for state and for log text. Where a
 * callback changes a device's shown state, that signal goes out before the log line. Each handler
 * first builds a Passing on the shared inFlight, which lives until the handler returns and so
 * spans its emits; a new handler needs the same first line.
 */
#include "EventListener.h"

#include <string>

#include "EventText.h"
#include "journal/Entry.h"

EventListener::EventListener(QObject* parent) : QObject(parent) {}

EventListener::~EventListener() = default;

void EventListener::log(const char* kind, const zorvel_system::SystemEvent& event) {
    emit newLogMessage(eventLine(kind, event));
}

void EventListener::onSystemMessage(const zorvel_system::SystemEvent& event) {
    const Passing passing(inFlight);
    log(journal::kind::System, event);
}

void EventListener::onDisconnect(const zorvel_system::SystemEvent& event) {
    const Passing passing(inFlight);
    log(journal::kind::Disconnect, event);
}

void EventListener::onCurrentAddress(int address) {
    const Passing passing(inFlight);
    emit currentAddressChanged(address);
    // Emitted only here, whereas currentAddressChanged also comes from onCommand, so that one
    // cannot be used to count polls.
    emit addressPolled(address);
}

void EventListener::onCommand(const zorvel_system::CommandEvent& event) {
    const Passing passing(inFlight);
    emit currentAddressChanged(event.address());
    // A confirmed reset has put the device back to normal in the model without a report.
    if (event.reset() && event.confirmed()) {
        emit deviceNormState(event.address());
    }
    // An unconfirmed command is logged too, though it leaves the shown state alone.
    log(journal::kind::Command, event);
}

void EventListener::onAnswer(const zorvel_system::DeviceEvent& event) {
    const Passing passing(inFlight);
    log(journal::kind::Answer, event);
}

void EventListener::onDeviceFound(const zorvel_system::DeviceEvent& event) {
    const Passing passing(inFlight);
    emit deviceNormState(event.address());
    log(journal::kind::DeviceFound, event);
}

void EventListener::onDeviceLost(const zorvel_system::DeviceEvent& event) {
    const Passing passing(inFlight);
    emit deviceNotAvailable(event.address());
    log(journal::kind::DeviceLost, event);
}

void EventListener::onWrongProtocol(const zorvel_system::DeviceEvent& event) {
    const Passing passing(inFlight);
    emit wrongProtocolDetected(event.address());
    log(journal::kind::WrongProtocol, event);
}

void EventListener::onCrcError(const zorvel_system::DeviceEvent& event) {
    const Passing passing(inFlight);
    // The CRC, tamper, outputs and power signals carry only true from this class; no handler here
    // emits false to clear them.
    emit crcErrorChanged(event.address(), true);
    log(journal::kind::CrcError, event);
}

void EventListener::onDeviceReset(const zorvel_system::DeviceEvent& event) {
    const Passing passing(inFlight);
    emit deviceNormState(event.address());
    log(journal::kind::DeviceReset, event);
}

void EventListener::onTamper(const zorvel_system::DeviceEvent& event) {
    const Passing passing(inFlight);
    emit tamperChanged(event.address(), true);
    log(journal::kind::Tamper, event);
}

void EventListener::onOutsFailure(const zorvel_system::DeviceEvent& event) {
    const Passing passing(inFlight);
    emit outsFailureChanged(event.address(), true);
    log(journal::kind::OutsFailure, event);
}

void EventListener::onBadPower(const zorvel_system::DeviceEvent& event) {
    const Passing passing(inFlight);
    emit badPowerChanged(event.address(), true);
    log(journal::kind::BadPower, event);
}

// The event's number picks the signal. A number other than 1 or 2 changes no shown loop but is
// still logged.
void EventListener::onLoopChanged(const zorvel_system::LoopLineEvent& event) {
    const Passing passing(inFlight);
    if (event.number() == 1) {
        emit loop1Changed(event.address(), event.state());
    } else if (event.number() == 2) {
        emit loop2Changed(event.address(), event.state());
    }
    log(journal::kind::Loop, event);
}

// Line numbers carry on after the two loops, so the first line is 3, not 1; an event numbered 1
// here would only be logged.
void EventListener::onLineChanged(const zorvel_system::LoopLineEvent& event) {
    const Passing passing(inFlight);
    if (event.number() == 3) {
        emit line3Changed(event.address(), event.state());
    } else if (event.number() == 4) {
        emit line4Changed(event.address(), event.state());
    }
    log(journal::kind::Line, event);
}

// Log only: no state signal goes with a device type.
void EventListener::onDeviceType(const zorvel_system::DeviceEvent& event) {
    const Passing passing(inFlight);
    log(journal::kind::DeviceType, event);
}
