/*
 * Keeps the table of alarms that are still going on or still unacknowledged, keyed by device
 * address and by what is affected. Journal entries enter through apply or applyLate, which choose
 * a key and then raise or settle it; the methods that change the table report whether it did. An
 * alarm leaves only when it is both over and acknowledged, whichever comes first. The entry points
 * and readers take the mutex themselves, while applyDevice, raise, settle, settleDevice and
 * settleAll expect it held: it is not recursive, so they must not lock it again.
 */
#include "alarms/ActiveAlarms.h"

#include <algorithm>
#include <ctime>
#include <tuple>

#include "journal/Render.h"
#include "zorvel_system/SystemEvent.h"

namespace alarms {

namespace {

// The polling loop's own messages before it resets every address (at its start) or every
// polled device (after a device reported its reset): each device that confirms is back to
// norm in the model, silently. A device that does not answer cannot confirm: still lost.
const char* const kResetMessages[] = {journal::message::ResetAllAddresses,
                                      journal::message::SystemReset};

// The class is negated so that a higher one sorts first, and within a class the older alarm leads:
// of two faults begun at 1000 and 2000, the one from 1000 comes first.
bool urgentFirst(const ActiveAlarm& a, const ActiveAlarm& b) {
    return std::make_tuple(-static_cast<int>(a.alarmClass), a.sinceMs) <
           std::make_tuple(-static_cast<int>(b.alarmClass), b.sinceMs);
}

}  // namespace

const char* whatText(What what) {
    switch (what) {
        case What::Loop1:
            return "Шлейф 1";
        case What::Loop2:
            return "Шлейф 2";
        case What::Line3:
            return "Линия сигнализации 3";
        case What::Line4:
            return "Линия сигнализации 4";
        case What::Tamper:
            return "Тампер";
        case What::Outputs:
            return "Выходы с контролем";
        case What::Supply:
            return "Напряжение питания";
        case What::DeviceLost:
            return "Прибор не отвечает";
        case What::Bus:
            return "Линия RS-485";
        case What::Converter:
            break;
    }
    return "Преобразователь USB-RS485";
}

// The stored event is not compared, so two alarms that differ only in it are equal.
bool ActiveAlarm::operator==(const ActiveAlarm& o) const {
    return address == o.address && what == o.what && alarmClass == o.alarmClass &&
           sinceMs == o.sinceMs && text == o.text && active == o.active &&
           acknowledged == o.acknowledged;
}

bool ActiveAlarms::apply(const journal::Entry& entry) {
    namespace kind = journal::kind;
    std::lock_guard<std::mutex> lock(mutex);
    const std::string& k = entry.kind;
    if (!entry.address) {
        if (k == kind::Disconnect) {
            return raise({kNoAddress, What::Converter}, AlarmClass::Fault, entry);
        }
        // Reopened after a loss: the fault ends here even before any device answers.
        if (k == kind::Reconnect) {
            return settle({kNoAddress, What::Converter});
        }
        if (k == kind::System && isMessage(entry, journal::message::NoDeviceAnswers)) {
            return raise({kNoAddress, What::Bus}, AlarmClass::Fault, entry);
        }
        if (k == kind::System &&
            std::any_of(std::begin(kResetMessages), std::end(kResetMessages),
                        [&entry](const char* id) { return isMessage(entry, id); })) {
            return settleAll();
        }
        return false;
    }
    // Whatever a device did, the bus was written to: the converter is there again.
    bool changed = settle({kNoAddress, What::Converter});
    // A command goes out whether or not anyone is there, and a loss is silence itself.
    if (k != kind::Command && k != kind::DeviceLost) {
        // The settle call stands left of the || on purpose: with changed first, a converter fault
        // that has just ended would short-circuit it and leave the bus fault standing.
        changed = settle({kNoAddress, What::Bus}) || changed;
    }
    return applyDevice(entry) || changed;
}

// Changes only the device's own alarms: unlike apply, it does not take the entry as a sign that
// the converter or the bus works now.
bool ActiveAlarms::applyLate(const journal::Entry& entry) {
    if (!entry.address) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    return applyDevice(entry);
}

bool ActiveAlarms::applyDevice(const journal::Entry& entry) {
    namespace kind = journal::kind;
    const std::string& k = entry.kind;
    // Both callers have already returned when the entry has no address.
    const int address = *entry.address;
    const AlarmClass c = classOf(entry);
    if (k == kind::Loop || k == kind::Line) {
        if (!entry.number || *entry.number < 1 || *entry.number > 4) {
            return false;
        }
        // Relies on What beginning with Loop1, Loop2, Line3, Line4 from zero: number 3 becomes
        // value 2, Line3. Reordering the enumerators would put alarms under the wrong key.
        const Key key{address, static_cast<What>(*entry.number - 1)};
        return c == AlarmClass::None ? settle(key) : raise(key, c, entry);
    }
    // Tamper, outputs and supply are only raised by their own entries; they end when the device is
    // found or reset, or with a reset message.
    if (k == kind::Tamper) {
        return raise({address, What::Tamper}, c, entry);
    }
    if (k == kind::OutsFailure) {
        return raise({address, What::Outputs}, c, entry);
    }
    if (k == kind::BadPower) {
        return raise({address, What::Supply}, c, entry);
    }
    if (k == kind::DeviceLost) {
        return raise({address, What::DeviceLost}, c, entry);
    }
    if (k == kind::DeviceFound || k == kind::DeviceReset) {
        return settleDevice(address, false);
    }
    return false;
}

// Ends the device's alarms except its loss, which stands until a DeviceFound or DeviceReset entry.
bool ActiveAlarms::deviceReset(int address) {
    std::lock_guard<std::mutex> lock(mutex);
    return settleDevice(address, true);
}

// Returns only the alarms this call acknowledged, already marked so, most urgent first; a second
// call with nothing new returns an empty list.
std::vector<ActiveAlarm> ActiveAlarms::acknowledge() {
    std::vector<ActiveAlarm> done;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = alarms.begin(); it != alarms.end();) {
            ActiveAlarm& alarm = it->second;
            if (!alarm.acknowledged) {
                alarm.acknowledged = true;
                done.push_back(alarm);
            }
            // An alarm that is already over has now met both conditions and goes; erase returns
            // the next iterator, as the old one is invalid.
            it = alarm.active ? std::next(it) : alarms.erase(it);
        }
    }
    std::stable_sort(done.begin(), done.end(), urgentFirst);
    return done;
}

std::vector<ActiveAlarm> ActiveAlarms::entries() const {
    std::vector<ActiveAlarm> list;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [key, alarm] : alarms) {
            list.push_back(alarm);
        }
    }
    // The map's order (address, what) breaks the ties.
    std::stable_sort(list.begin(), list.end(), urgentFirst);
    return list;
}

// Counts alarms that are over but not yet acknowledged, whereas worstActive counts acknowledged
// ones that still go on.
AlarmClass ActiveAlarms::worstUnacknowledged() const {
    std::lock_guard<std::mutex> lock(mutex);
    AlarmClass worst = AlarmClass::None;
    for (const auto& [key, alarm] : alarms) {
        if (!alarm.acknowledged) {
            worst = std::max(worst, alarm.alarmClass);
        }
    }
    return worst;
}

AlarmClass ActiveAlarms::worstActive() const {
    std::lock_guard<std::mutex> lock(mutex);
    AlarmClass worst = AlarmClass::None;
    for (const auto& [key, alarm] : alarms) {
        if (alarm.active) {
            worst = std::max(worst, alarm.alarmClass);
        }
    }
    return worst;
}

int ActiveAlarms::unacknowledgedCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count_if(
        alarms.begin(), alarms.end(), [](const auto& item) { return !item.second.acknowledged; }));
}

// A fault raised at 1000 and reported again at 5000 while active keeps 1000; if its class changes
// at 7000, it starts anew from 7000.
bool ActiveAlarms::raise(const Key& key, AlarmClass c, const journal::Entry& entry) {
    auto [it, added] = alarms.try_emplace(key);
    ActiveAlarm& alarm = it->second;
    // Still the same alarm going on: it keeps the time it began.
    if (added || !alarm.active || alarm.alarmClass != c) {
        alarm.sinceMs = entry.timeMs;
    }
    alarm.address = key.first;
    alarm.what = key.second;
    alarm.alarmClass = c;
    alarm.text = entry.text;
    alarm.event = entry;
    alarm.active = true;
    // Each new report asks for acknowledgement again, even when the alarm was acknowledged and
    // never ended.
    alarm.acknowledged = false;
    return true;
}

bool ActiveAlarms::settle(const Key& key) {
    auto it = alarms.find(key);
    if (it == alarms.end() || !it->second.active) {
        return false;
    }
    if (it->second.acknowledged) {
        alarms.erase(it);
    } else {
        // Stays listed as over until acknowledge removes it, so a short alarm is not missed.
        it->second.active = false;
    }
    return true;
}

bool ActiveAlarms::settleDevice(int address, bool keepLost) {
    bool changed = false;
    for (What what : {What::Loop1, What::Loop2, What::Line3, What::Line4, What::Tamper,
                      What::Outputs, What::Supply, What::DeviceLost}) {
        if (keepLost && what == What::DeviceLost) {
            continue;
        }
        changed = settle({address, what}) || changed;
    }
    return changed;
}

bool ActiveAlarms::settleAll() {
    bool changed = false;
    for (auto it = alarms.begin(); it != alarms.end();) {
        // Copied before the iterator moves on, as it->first would then be the next alarm's key.
        const Key key = it->first;
        ++it;  // settle may erase the entry
        if (key.second != What::DeviceLost && key.second != What::Converter) {
            changed = settle(key) || changed;
        }
    }
    return changed;
}

journal::Entry acknowledgementEntry(std::int64_t timeMs, const std::string& user, int count) {
    journal::Entry entry;
    entry.timeMs = timeMs;
    entry.kind = journal::kind::Ack;
    entry.message = journal::message::AlarmsAcknowledged;
    entry.arguments = {std::to_string(count), user};
    // Rendered in Russian whatever the window's language, and set before the line, which is built
    // from it.
    entry.text =
        *journal::renderProgramMessage(entry.message, entry.arguments, journal::Language::Russian);
    // The event takes whole seconds, so 12345 ms becomes 12, while the entry's own time keeps the
    // milliseconds.
    entry.line =
        zorvel_system::SystemEvent(static_cast<std::time_t>(timeMs / 1000), entry.text).toString();
    return entry;
}

}  // namespace alarms
