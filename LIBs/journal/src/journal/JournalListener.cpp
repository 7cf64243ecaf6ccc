#include "journal/JournalListener.h"

#include "journal/Journal.h"
#include "zorvel_system/DeviceEvent.h"
#include "zorvel_system/LoopLineEvent.h"

namespace journal {

using namespace zorvel_system;

Entry entryFor(const char* kind, const SystemEvent& event, std::int64_t nowMs) {
    Entry entry;
    const std::int64_t stampMs = static_cast<std::int64_t>(event.time()) * 1000;
    entry.timeMs = (nowMs >= stampMs && nowMs < stampMs + 1000) ? nowMs : stampMs;
    entry.kind = kind;
    if (const auto* device = dynamic_cast<const DeviceEvent*>(&event)) {
        entry.address = device->address();
    }
    if (const auto* change = dynamic_cast<const LoopLineEvent*>(&event)) {
        entry.number = change->number();
        entry.state = change->state();
    }
    entry.text = event.text();
    entry.line = event.toString();
    return entry;
}

JournalListener::JournalListener(Journal& journal) : journal(journal) {}

void JournalListener::record(const char* kind, const SystemEvent& event) {
    Entry entry = entryFor(kind, event, journal.nowMs());
    journal.record(entry);
}

void JournalListener::onSystemMessage(const SystemEvent& event) {
    record(kind::System, event);
}
void JournalListener::onDisconnect(const SystemEvent& event) {
    record(kind::Disconnect, event);
}
void JournalListener::onCommand(const CommandEvent& event) {
    record(kind::Command, event);
}
void JournalListener::onAnswer(const DeviceEvent& event) {
    record(kind::Answer, event);
}
void JournalListener::onDeviceFound(const DeviceEvent& event) {
    record(kind::DeviceFound, event);
}
void JournalListener::onDeviceLost(const DeviceEvent& event) {
    record(kind::DeviceLost, event);
}
void JournalListener::onWrongProtocol(const DeviceEvent& event) {
    record(kind::WrongProtocol, event);
}
void JournalListener::onCrcError(const DeviceEvent& event) {
    record(kind::CrcError, event);
}
void JournalListener::onDeviceReset(const DeviceEvent& event) {
    record(kind::DeviceReset, event);
}
void JournalListener::onTamper(const DeviceEvent& event) {
    record(kind::Tamper, event);
}
void JournalListener::onOutsFailure(const DeviceEvent& event) {
    record(kind::OutsFailure, event);
}
void JournalListener::onBadPower(const DeviceEvent& event) {
    record(kind::BadPower, event);
}
void JournalListener::onLoopChanged(const LoopLineEvent& event) {
    record(kind::Loop, event);
}
void JournalListener::onLineChanged(const LoopLineEvent& event) {
    record(kind::Line, event);
}
void JournalListener::onDeviceType(const DeviceEvent& event) {
    record(kind::DeviceType, event);
}

}  // namespace journal
