/*
 * Turns each event callback into an Entry and passes it on. Every callback picks its kind and
 * calls handle(), which reads the clock once, builds the row with entryFor() and gives it to the
 * virtual onEntry(). JournalListener implements that step by recording the entry in a Journal and
 * then showing the same object to an optional callback. The entry is local to handle(), so
 * callbacks on different threads share no row.
 */
#include "journal/JournalListener.h"

#include <chrono>
#include <utility>

#include "journal/Journal.h"
#include "zorvel_system/DeviceEvent.h"
#include "zorvel_system/LoopLineEvent.h"

namespace journal {

using namespace zorvel_system;

Entry entryFor(const char* kind, const SystemEvent& event, std::int64_t nowMs) {
    Entry entry;
    const std::int64_t stampMs = static_cast<std::int64_t>(event.time()) * 1000;
    // Events stamped 1700000000 s cover 1700000000000 to 1700000000999 ms: a clock at
    // 1700000000250 is kept, while one at 1700000001000 is already outside and the row gets the
    // bare stamp.
    entry.timeMs = (nowMs >= stampMs && nowMs < stampMs + 1000) ? nowMs : stampMs;
    entry.kind = kind;
    if (const auto* device = dynamic_cast<const DeviceEvent*>(&event)) {
        entry.address = device->address();
    }
    // Tested separately from the device cast, not as its alternative, so an event that is both
    // kinds fills the address as well as number and state.
    if (const auto* change = dynamic_cast<const LoopLineEvent*>(&event)) {
        entry.number = change->number();
        entry.state = change->state();
    }
    entry.text = event.text();
    entry.line = event.toString();
    entry.message = event.messageId();
    entry.arguments = event.arguments();
    return entry;
}

EntryListener::EntryListener(std::function<std::int64_t()> clock) : clock(std::move(clock)) {}

void EntryListener::handle(const char* kind, const SystemEvent& event) {
    const std::int64_t now = clock ? clock()
                                   : std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
    Entry entry = entryFor(kind, event, now);
    onEntry(entry);
}

void EntryListener::onSystemMessage(const SystemEvent& event) {
    handle(kind::System, event);
}
void EntryListener::onDisconnect(const SystemEvent& event) {
    handle(kind::Disconnect, event);
}
void EntryListener::onCommand(const CommandEvent& event) {
    handle(kind::Command, event);
}
void EntryListener::onAnswer(const DeviceEvent& event) {
    handle(kind::Answer, event);
}
void EntryListener::onDeviceFound(const DeviceEvent& event) {
    handle(kind::DeviceFound, event);
}
void EntryListener::onDeviceLost(const DeviceEvent& event) {
    handle(kind::DeviceLost, event);
}
void EntryListener::onWrongProtocol(const DeviceEvent& event) {
    handle(kind::WrongProtocol, event);
}
void EntryListener::onCrcError(const DeviceEvent& event) {
    handle(kind::CrcError, event);
}
void EntryListener::onDeviceReset(const DeviceEvent& event) {
    handle(kind::DeviceReset, event);
}
void EntryListener::onTamper(const DeviceEvent& event) {
    handle(kind::Tamper, event);
}
void EntryListener::onOutsFailure(const DeviceEvent& event) {
    handle(kind::OutsFailure, event);
}
void EntryListener::onBadPower(const DeviceEvent& event) {
    handle(kind::BadPower, event);
}
void EntryListener::onLoopChanged(const LoopLineEvent& event) {
    handle(kind::Loop, event);
}
void EntryListener::onLineChanged(const LoopLineEvent& event) {
    handle(kind::Line, event);
}
void EntryListener::onDeviceType(const DeviceEvent& event) {
    handle(kind::DeviceType, event);
}

// The base is built before the members, so the lambda captures the parameter; it refers to the
// caller's Journal, which must outlive this listener.
JournalListener::JournalListener(Journal& journal, std::function<void(const Entry&)> recorded)
    : EntryListener([&journal] { return journal.nowMs(); }),
      journal(journal),
      recorded(std::move(recorded)) {}

// record() comes first because it fills in the id and session that the callback reads. Its result
// is not needed here: an id still 0 tells the callback that the entry went to the backlog.
void JournalListener::onEntry(Entry& entry) {
    journal.record(entry);
    if (recorded) {
        recorded(entry);
    }
}

}  // namespace journal
