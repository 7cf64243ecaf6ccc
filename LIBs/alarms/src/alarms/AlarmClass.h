#pragma once

#include <string>

#include "journal/Entry.h"

namespace zorvel_system {
class Device;
}

namespace alarms {

// How urgently an event needs the operator. Ordered: a greater value is more urgent, so the
// worst of several is their maximum.
enum class AlarmClass {
    None = 0,
    Fault,
    Alarm,
    Fire,
};

// The monitor's own message, journaled as a system event, when a whole pass of polling heard
// no device at all: wiring, A and B swapped, the wrong protocol variant, a converter without
// power. A fault, as the converter's loss is.
// Its identifier is message::NoDeviceAnswers; the text is what rows without one say.
inline constexpr const char* kNoDeviceAnswers = "Ни один прибор не отвечает";

// Whether the row is the program message `id` (message:: in journal/Entry.h) without
// arguments. A row that carries an identifier is judged by it alone; a row without one
// (written by an older version, or said without it) by its text, which must then be the
// message's Russian text exactly.
bool isMessage(const journal::Entry& entry, const char* id);

// The class of one event as the journal holds it. This is the only place that decides it: the
// sound, the list of active alarms, the alert command and the gateway all ask here.
AlarmClass classOf(const journal::Entry& entry);

// The class of a loop or a line state code alone (numbers 1, 2 are loops, 3, 4 lines).
AlarmClass loopClass(int state);
AlarmClass lineClass(int state);

// The worst class of everything a device reports now. A device that is not there has no state
// to judge: None (whoever saw it go knows it as lost).
AlarmClass worstClass(const zorvel_system::Device& device);

// Stable lower-case names ("fire", "alarm", "fault", "none") for programs and topics.
const char* className(AlarmClass c);
// The operator's words: "Пожар", "Тревога", "Неисправность", "" for None.
const char* classText(AlarmClass c);

}  // namespace alarms
