#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "alarms/AlarmClass.h"
#include "journal/Entry.h"

namespace alarms {

// What of a device an alarm is about; the converter's has no address.
enum class What {
    Loop1,
    Loop2,
    Line3,
    Line4,
    Tamper,
    Outputs,
    Supply,
    DeviceLost,
    Converter,
    // The bus as a whole: a whole pass polled and no device answered.
    Bus,
};

// The operator's words for it, as the grid's row labels name them.
const char* whatText(What what);

// The address the converter's and the bus's alarms are listed under.
inline constexpr int kNoAddress = -1;

struct ActiveAlarm {
    int address = kNoAddress;
    What what = What::Converter;
    AlarmClass alarmClass = AlarmClass::None;
    std::int64_t sinceMs = 0;  // UTC milliseconds of the event that raised it
    std::string text;          // that event's text
    journal::Entry event;      // that event, for a view that words it in another language
    bool active = true;        // false once its state is back to norm
    bool acknowledged = false;

    bool operator==(const ActiveAlarm& other) const;
};

// Every alarm that is still active or not yet acknowledged, fed with the events as the journal
// holds them. The window's list and sound and the headless monitor's `ack` share it; every
// member may be called from any thread.
//
// An event that raises an alarm adds its entry or renews it (unacknowledged again, even after
// an acknowledgement); an event back to norm makes it inactive; an entry goes once it is both
// inactive and acknowledged. The model takes some states back to norm without an event, and
// the entries follow it: a device found again or reporting its own reset, and the start of
// polling or a system reset, settle everything of the device; the converter reopened, or any
// event of a device, shows the converter is back. The monitor's message that no device answers
// raises the bus's fault, which any event of a device but a command or a loss ends: a device
// has answered. A lost device's other entries stay as they were
// until it is found again: nobody has seen them end.
class ActiveAlarms {
public:
    // True when the list changed.
    bool apply(const journal::Entry& entry);
    // An event that comes after later ones (a central console fetching what it missed). It
    // moves only its own device's entries, as `apply` would, and never the converter's or the
    // bus's: the later events have said where those are. The caller gives only a device's
    // event that no later event of the same device has followed; anything else is ignored.
    bool applyLate(const journal::Entry& entry);
    // A reset command the device confirmed: the model took it back to norm without an event.
    bool deviceReset(int address);

    // Acknowledges every entry and returns those that were not acknowledged before.
    std::vector<ActiveAlarm> acknowledge();

    // Fire first, then alarm, then fault; in a class the oldest first.
    std::vector<ActiveAlarm> entries() const;
    AlarmClass worstUnacknowledged() const;
    AlarmClass worstActive() const;
    int unacknowledgedCount() const;

private:
    using Key = std::pair<int, What>;

    bool applyDevice(const journal::Entry& entry);
    bool raise(const Key& key, AlarmClass c, const journal::Entry& entry);
    bool settle(const Key& key);
    bool settleDevice(int address, bool keepLost);
    bool settleAll();

    mutable std::mutex mutex;
    std::map<Key, ActiveAlarm> alarms;
};

// The journal's row for an acknowledgement by `user` of `count` alarms.
journal::Entry acknowledgementEntry(std::int64_t timeMs, const std::string& user, int count);

}  // namespace alarms
