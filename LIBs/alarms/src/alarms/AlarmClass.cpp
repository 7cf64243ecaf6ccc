/*
 * Ranks journal events and live device readings by how urgently they need the operator. classOf
 * looks at an event's kind first and passes loop and line events on to loopClass or lineClass;
 * worstClass applies the same two tables to a device's current states, so a journaled state and a
 * live one get the same class. A kind or state code that no branch names comes out as None.
 */
#include "alarms/AlarmClass.h"

#include <algorithm>

#include "journal/Render.h"
#include "zorvel_system/Device.h"
#include "zorvel_system/States.h"

namespace alarms {

using zorvel_system::LineState;
using zorvel_system::LoopState;

AlarmClass loopClass(int state) {
    switch (static_cast<LoopState>(state)) {
        case LoopState::Fire:
            return AlarmClass::Fire;
        case LoopState::Triggered:
        case LoopState::Attention:
            return AlarmClass::Alarm;
        case LoopState::Fault:
        case LoopState::Break:
        case LoopState::ShortCircuit:
            return AlarmClass::Fault;
        default:
            // Blocked, switching on and disabled are the operator's own doing, not alarms.
            return AlarmClass::None;
    }
}

AlarmClass lineClass(int state) {
    switch (static_cast<LineState>(state)) {
        case LineState::Triggered:
            return AlarmClass::Alarm;
        case LineState::Fault:
            return AlarmClass::Fault;
        default:
            return AlarmClass::None;
    }
}

bool isMessage(const journal::Entry& entry, const char* id) {
    if (!entry.message.empty()) {
        return entry.message == id && entry.arguments.empty();
    }
    // The text is rendered for the comparison; an id that yields no text matches no row, since the
    // empty optional makes the result false.
    const std::optional<std::string> text =
        journal::renderProgramMessage(id, {}, journal::Language::Russian);
    return text && entry.text == *text;
}

AlarmClass classOf(const journal::Entry& entry) {
    namespace kind = journal::kind;
    const std::string& k = entry.kind;
    if (k == kind::Loop || k == kind::Line) {
        // Both optionals are dereferenced below, so a row lacking either is classed None first.
        if (!entry.number || !entry.state) {
            return AlarmClass::None;
        }
        // Loop and line codes belong to different enumerations, so the number picks the table
        // before the state is read. A number other than 3 or 4 is read as a loop's.
        const bool line = *entry.number == 3 || *entry.number == 4;
        return line ? lineClass(*entry.state) : loopClass(*entry.state);
    }
    if (k == kind::Tamper) {
        return AlarmClass::Alarm;
    }
    if (k == kind::OutsFailure || k == kind::BadPower || k == kind::DeviceLost ||
        k == kind::Disconnect) {
        return AlarmClass::Fault;
    }
    if (k == kind::System && !entry.address &&
        isMessage(entry, journal::message::NoDeviceAnswers)) {
        return AlarmClass::Fault;
    }
    return AlarmClass::None;
}

AlarmClass worstClass(const zorvel_system::Device& device) {
    if (!device.present()) {
        return AlarmClass::None;
    }
    AlarmClass worst =
        std::max({loopClass(device.loop1().state()), loopClass(device.loop2().state()),
                  lineClass(device.line3().state()), lineClass(device.line4().state())});
    // Joined by maximum, so it can raise the class but not lower it: a loop on fire with the
    // tamper set stays Fire, a loop in fault becomes Alarm.
    if (device.tamper()) {
        worst = std::max(worst, AlarmClass::Alarm);
    }
    if (device.outsFailure() || device.badPower()) {
        worst = std::max(worst, AlarmClass::Fault);
    }
    return worst;
}

const char* className(AlarmClass c) {
    switch (c) {
        case AlarmClass::Fire:
            return "fire";
        case AlarmClass::Alarm:
            return "alarm";
        case AlarmClass::Fault:
            return "fault";
        case AlarmClass::None:
            break;
    }
    return "none";
}

const char* classText(AlarmClass c) {
    switch (c) {
        case AlarmClass::Fire:
            return "Пожар";
        case AlarmClass::Alarm:
            return "Тревога";
        case AlarmClass::Fault:
            return "Неисправность";
        case AlarmClass::None:
            break;
    }
    return "";
}

}  // namespace alarms
