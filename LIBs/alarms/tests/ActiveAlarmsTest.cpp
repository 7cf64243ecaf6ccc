/*
 * Plays short histories of events into the alarm list and compares what the list then shows with
 * what is expected. A step is an event, an acknowledgement, a confirmed reset or a late event;
 * play passes it to the matching method, and rowsOf reduces the entries to rows that can be
 * compared and printed. The first test runs a table of such histories, each on a fresh list. The
 * others check the worst classes and counts, the returned change flags, the kept event text and
 * the journal row of an acknowledgement.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "alarms/ActiveAlarms.h"
#include "zorvel_system/States.h"

namespace {

using alarms::ActiveAlarms;
using alarms::AlarmClass;
using alarms::What;
using journal::Entry;
using zorvel_system::LineState;
using zorvel_system::LoopState;

// One step of a sequence: an event, the operator's acknowledgement or a confirmed reset command.
struct Ack {};
// A step type of its own because a confirmed reset reaches the list through deviceReset, with no
// journal entry to carry it.
struct ResetSent {
    int address;
};
// An event fetched after later ones.
struct Late {
    // Wrapped, so that the variant can tell it from an Entry played in order; the event inside is
    // built with the same helpers.
    Entry entry;
};
using Step = std::variant<Entry, Ack, ResetSent, Late>;

// Builds a journal row with only the fields the list is judged by. The message identifier stays
// unset, so a system event made here is recognised by its text. An empty text is replaced by the
// kind: a tamper event made without one reads "tamper".
Entry at(std::int64_t t, const std::string& kind, std::optional<int> address,
         std::optional<int> number = {}, std::optional<int> state = {},
         const std::string& text = "") {
    Entry e;
    e.timeMs = t;
    e.kind = kind;
    e.address = address;
    e.number = number;
    e.state = state;
    e.text = text.empty() ? kind : text;
    return e;
}
// The state goes in as a plain integer, the form in which the journal row holds it; loopClass
// casts it back to LoopState. Use numbers 1 and 2 here, because classOf reads 3 and 4 with the
// line table.
Entry loop(std::int64_t t, int address, int number, LoopState s) {
    return at(t, "loop", address, number, static_cast<int>(s));
}
Entry line(std::int64_t t, int address, int number, LineState s) {
    return at(t, "line", address, number, static_cast<int>(s));
}
// For kinds that concern the device as a whole, which need neither a number nor a state to be
// classed.
Entry device(std::int64_t t, const std::string& kind, int address) {
    return at(t, kind, address);
}
// Carries neither address nor identifier, so isMessage compares the text with the Russian wording.
// The strings passed in must match that wording to the letter, or the event counts as some other
// message.
Entry message(std::int64_t t, const std::string& text) {
    return at(t, "system", {}, {}, {}, text);
}
// As the engine says it: the identifier decides, whatever the text.
Entry said(std::int64_t t, const char* id, const std::string& text) {
    Entry e = message(t, text);
    // With the identifier set, isMessage no longer looks at the text. That lets the table pair
    // NoDeviceAnswers with an empty text, and DeviceSearch with the words of a system reset, and
    // still expect the identifier to win.
    e.message = id;
    return e;
}

// What a row shows, without the event's text.
struct Row {
    int address;
    What what;
    AlarmClass alarmClass;
    // The time of the event the alarm is counted from, which tells a renewed entry from a new one:
    // a row expected with 10 kept its start, one with 20 began again at the later event.
    std::int64_t since;
    bool active;
    bool acknowledged;

    // Compares every field, so a sequence fails on a wrong start time or flag even when the right
    // alarm is listed.
    bool operator==(const Row& o) const {
        return address == o.address && what == o.what && alarmClass == o.alarmClass &&
               since == o.since && active == o.active && acknowledged == o.acknowledged;
    }
    // GoogleTest finds this operator when a comparison fails and prints rows in words; without it
    // the message would show the raw bytes of the struct.
    friend std::ostream& operator<<(std::ostream& out, const Row& r) {
        return out << "{" << r.address << ", " << alarms::whatText(r.what) << ", "
                   << alarms::className(r.alarmClass) << ", " << r.since << ", "
                   << (r.active ? "active" : "inactive") << ", "
                   << (r.acknowledged ? "acked" : "unacked") << "}";
    }
};

// Names for the two neighbouring flags of a Row, so that a swapped pair is easier to spot in the
// table than bare true and false would be.
constexpr bool kActive = true;
constexpr bool kInactive = false;
constexpr bool kAcked = true;
constexpr bool kUnacked = false;
// The bus's fault is listed under this address as well, so in rows that use it the What value
// tells the converter from the bus.
constexpr int kConverter = alarms::kNoAddress;

struct Sequence {
    const char* name;
    std::vector<Step> steps;
    // Vectors compare element by element, so an expected row in the wrong place fails the sequence
    // just as a missing one does.
    std::vector<Row> rows;  // in the list's order
};

// Goes through entries(), the public sorted view, and leaves out the text and the stored event,
// which have a test of their own or would only clutter the table.
std::vector<Row> rowsOf(const ActiveAlarms& list) {
    std::vector<Row> rows;
    for (const auto& a : list.entries()) {
        rows.push_back({a.address, a.what, a.alarmClass, a.sinceMs, a.active, a.acknowledged});
    }
    return rows;
}

// Feeds the steps in the order given, whatever their times say. The flags returned by apply,
// applyLate and deviceReset are ignored here; a separate test checks those of apply and
// deviceReset.
void play(ActiveAlarms& list, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        if (const auto* e = std::get_if<Entry>(&step)) {
            list.apply(*e);
        } else if (const auto* late = std::get_if<Late>(&step)) {
            list.applyLate(late->entry);
        } else if (std::holds_alternative<Ack>(step)) {
            list.acknowledge();
        } else {
            // Reached only by ResetSent, as the other three alternatives are handled above. A new
            // alternative in Step needs its own branch, since std::get throws
            // std::bad_variant_access when the variant holds another type.
            list.deviceReset(std::get<ResetSent>(step).address);
        }
    }
}

TEST(ActiveAlarms, Sequences) {
    // Two pairs of cases pin down when an alarm starts anew. Break at 10, acknowledged, then
    // ShortCircuit at 20 are both Fault, so the row keeps 10 but wants acknowledging again;
    // Attention at 10, acknowledged, then Fire at 20 changes the class from Alarm to Fire, so the
    // row shows 20. In the ordering case the line fault of time 5 is played last, yet is expected
    // ahead of the supply fault of time 10, so arrival order does not decide. Events that share a
    // time, such as a reset and a tamper both at 20, take effect in the order played.
    const std::vector<Sequence> table = {
        {"a fire is listed, active and unacknowledged",
         {loop(10, 3, 1, LoopState::Fire)},
         {{3, What::Loop1, AlarmClass::Fire, 10, kActive, kUnacked}}},
        {"back to norm it stays until acknowledged",
         {loop(10, 3, 1, LoopState::Fire), loop(20, 3, 1, LoopState::Norm)},
         {{3, What::Loop1, AlarmClass::Fire, 10, kInactive, kUnacked}}},
        {"back to norm and acknowledged it leaves",
         {loop(10, 3, 1, LoopState::Fire), loop(20, 3, 1, LoopState::Norm), Ack{}},
         {}},
        {"acknowledged first, it leaves when back to norm",
         {loop(10, 3, 1, LoopState::Fire), Ack{}, loop(20, 3, 1, LoopState::Norm)},
         {}},
        {"acknowledged and still on, it stays",
         {loop(10, 3, 2, LoopState::Triggered), Ack{}},
         {{3, What::Loop2, AlarmClass::Alarm, 10, kActive, kAcked}}},
        {"a worse state after an acknowledgement is a new alarm",
         {loop(10, 3, 1, LoopState::Attention), Ack{}, loop(20, 3, 1, LoopState::Fire)},
         {{3, What::Loop1, AlarmClass::Fire, 20, kActive, kUnacked}}},
        {"another fault of the same loop wants acknowledging but keeps its start",
         {loop(10, 3, 1, LoopState::Break), Ack{}, loop(20, 3, 1, LoopState::ShortCircuit)},
         {{3, What::Loop1, AlarmClass::Fault, 10, kActive, kUnacked}}},
        {"once ended, the same class again starts anew",
         {loop(10, 3, 1, LoopState::Fault), loop(20, 3, 1, LoopState::Norm),
          loop(30, 3, 1, LoopState::Fault)},
         {{3, What::Loop1, AlarmClass::Fault, 30, kActive, kUnacked}}},
        {"a loop switched off or blocked has ended its alarm",
         {loop(10, 3, 1, LoopState::Fault), loop(11, 3, 2, LoopState::Triggered),
          loop(20, 3, 1, LoopState::Disabled), loop(21, 3, 2, LoopState::Blocked)},
         {{3, What::Loop2, AlarmClass::Alarm, 11, kInactive, kUnacked},
          {3, What::Loop1, AlarmClass::Fault, 10, kInactive, kUnacked}}},
        {"lines: triggered is an alarm, fault a fault, each its own entry",
         {line(10, 4, 3, LineState::Triggered), line(11, 4, 4, LineState::Fault),
          line(20, 4, 3, LineState::Norm)},
         {{4, What::Line3, AlarmClass::Alarm, 10, kInactive, kUnacked},
          {4, What::Line4, AlarmClass::Fault, 11, kActive, kUnacked}}},
        {"fire first, then alarm, then fault; oldest first within a class",
         {device(10, "bad_power", 1), device(20, "tamper", 2), loop(30, 9, 2, LoopState::Fire),
          loop(40, 0, 1, LoopState::Fire), line(5, 7, 3, LineState::Fault)},
         {{9, What::Loop2, AlarmClass::Fire, 30, kActive, kUnacked},
          {0, What::Loop1, AlarmClass::Fire, 40, kActive, kUnacked},
          {2, What::Tamper, AlarmClass::Alarm, 20, kActive, kUnacked},
          {7, What::Line3, AlarmClass::Fault, 5, kActive, kUnacked},
          {1, What::Supply, AlarmClass::Fault, 10, kActive, kUnacked}}},
        {"a device's own reset settles its latches and states, not another device's",
         {device(10, "tamper", 5), device(11, "outs_failure", 5), device(12, "bad_power", 5),
          loop(13, 5, 1, LoopState::Fire), device(14, "tamper", 6), Ack{},
          device(20, "device_reset", 5)},
         {{6, What::Tamper, AlarmClass::Alarm, 14, kActive, kAcked}}},
        {"a reset with alarms unacknowledged leaves them listed, inactive",
         {device(10, "tamper", 5), device(20, "device_reset", 5)},
         {{5, What::Tamper, AlarmClass::Alarm, 10, kInactive, kUnacked}}},
        {"what the device still reports after its reset is raised again",
         {device(10, "tamper", 5), Ack{}, device(20, "device_reset", 5), device(20, "tamper", 5)},
         {{5, What::Tamper, AlarmClass::Alarm, 20, kActive, kUnacked}}},
        {"a lost device is a fault; its fire stays on while nobody can see it",
         {loop(10, 8, 1, LoopState::Fire), device(20, "device_lost", 8)},
         {{8, What::Loop1, AlarmClass::Fire, 10, kActive, kUnacked},
          {8, What::DeviceLost, AlarmClass::Fault, 20, kActive, kUnacked}}},
        {"found again, its entries settle; what it still reports comes back",
         {loop(10, 8, 1, LoopState::Fire), device(11, "tamper", 8), device(20, "device_lost", 8),
          Ack{}, device(30, "device_found", 8), loop(30, 8, 1, LoopState::Fire)},
         {{8, What::Loop1, AlarmClass::Fire, 30, kActive, kUnacked}}},
        {"the converter lost is a fault without an address",
         {at(10, "disconnect", {})},
         {{kConverter, What::Converter, AlarmClass::Fault, 10, kActive, kUnacked}}},
        {"any event of a device shows the converter is back",
         {at(10, "disconnect", {}), Ack{}, at(20, "command", 0)},
         {}},
        {"reopened, the converter's fault ends and goes once acknowledged",
         {at(10, "disconnect", {}), at(20, "reconnect", {})},
         {{kConverter, What::Converter, AlarmClass::Fault, 10, kInactive, kUnacked}}},
        {"reopened after the acknowledgement, it goes at once; other faults stay",
         {device(5, "bad_power", 4), at(10, "disconnect", {}), Ack{}, at(20, "reconnect", {})},
         {{4, What::Supply, AlarmClass::Fault, 5, kActive, kAcked}}},
        {"lost again after a return, the fault is new",
         {at(10, "disconnect", {}), Ack{}, at(20, "reconnect", {}), at(30, "disconnect", {})},
         {{kConverter, What::Converter, AlarmClass::Fault, 30, kActive, kUnacked}}},
        {"the monitor's other messages settle nothing",
         {loop(10, 1, 1, LoopState::Fire), at(11, "disconnect", {}), message(20, "Поиск приборов")},
         {{1, What::Loop1, AlarmClass::Fire, 10, kActive, kUnacked},
          {kConverter, What::Converter, AlarmClass::Fault, 11, kActive, kUnacked}}},
        {"resetting every address settles all but the lost devices and the converter",
         {loop(10, 1, 1, LoopState::Fire), device(11, "tamper", 2), device(12, "device_lost", 3),
          at(13, "disconnect", {}), Ack{}, message(20, "Сброс всех адресов")},
         {{3, What::DeviceLost, AlarmClass::Fault, 12, kActive, kAcked},
          {kConverter, What::Converter, AlarmClass::Fault, 13, kActive, kAcked}}},
        {"a reset said by its identifier, in any words",
         {loop(10, 1, 1, LoopState::Fire), Ack{},
          said(20, journal::message::ResetAllAddresses, "Resetting all addresses")},
         {}},
        {"another message in a reset's words settles nothing",
         {loop(10, 1, 1, LoopState::Fire),
          said(20, journal::message::DeviceSearch, "Сброс системы")},
         {{1, What::Loop1, AlarmClass::Fire, 10, kActive, kUnacked}}},
        {"no device answering said by its identifier is the bus's fault",
         {said(10, journal::message::NoDeviceAnswers, "")},
         {{kConverter, What::Bus, AlarmClass::Fault, 10, kActive, kUnacked}}},
        {"a system reset likewise",
         {line(10, 1, 4, LineState::Triggered), message(20, "Сброс системы")},
         {{1, What::Line4, AlarmClass::Alarm, 10, kInactive, kUnacked}}},
        {"a reset the device confirmed settles all of it but its loss",
         {loop(10, 2, 2, LoopState::Fire), device(11, "device_lost", 2), device(12, "bad_power", 4),
          Ack{}, ResetSent{2}},
         {{2, What::DeviceLost, AlarmClass::Fault, 11, kActive, kAcked},
          {4, What::Supply, AlarmClass::Fault, 12, kActive, kAcked}}},
        {"no device answering is a fault of the bus without an address",
         {message(10, "Ни один прибор не отвечает")},
         {{kConverter, What::Bus, AlarmClass::Fault, 10, kActive, kUnacked}}},
        {"commands and losses are no answer: the bus stays silent",
         {message(10, "Ни один прибор не отвечает"), Ack{}, at(20, "command", 5),
          device(21, "device_lost", 6)},
         {{kConverter, What::Bus, AlarmClass::Fault, 10, kActive, kAcked},
          {6, What::DeviceLost, AlarmClass::Fault, 21, kActive, kUnacked}}},
        {"a device that answers ends it; it goes once acknowledged",
         {message(10, "Ни один прибор не отвечает"), device(20, "device_found", 5)},
         {{kConverter, What::Bus, AlarmClass::Fault, 10, kInactive, kUnacked}}},
        {"a device that answers after the acknowledgement takes it away",
         {message(10, "Ни один прибор не отвечает"), Ack{}, device(20, "wrong_protocol", 5)},
         {}},
        {"a late fire is listed like any other",
         {loop(20, 4, 1, LoopState::Norm), Late{loop(10, 3, 1, LoopState::Fire)}},
         {{3, What::Loop1, AlarmClass::Fire, 10, kActive, kUnacked}}},
        {"a late event leaves the converter's and the bus's faults as later events set them",
         {at(20, "disconnect", {}), message(21, "Ни один прибор не отвечает"),
          Late{loop(10, 3, 1, LoopState::Fire)}},
         {{3, What::Loop1, AlarmClass::Fire, 10, kActive, kUnacked},
          {kConverter, What::Converter, AlarmClass::Fault, 20, kActive, kUnacked},
          {kConverter, What::Bus, AlarmClass::Fault, 21, kActive, kUnacked}}},
        {"a late event without a device moves nothing",
         {loop(10, 3, 1, LoopState::Fire), Late{message(5, "Сброс системы")},
          Late{at(6, "disconnect", {})}},
         {{3, What::Loop1, AlarmClass::Fire, 10, kActive, kUnacked}}},
        {"a late reset of a device settles that device only",
         {device(10, "tamper", 3), device(30, "tamper", 4), Late{device(20, "device_reset", 3)}},
         {{3, What::Tamper, AlarmClass::Alarm, 10, kInactive, kUnacked},
          {4, What::Tamper, AlarmClass::Alarm, 30, kActive, kUnacked}}},
        {"events that are no alarm list nothing",
         {device(10, "device_found", 1), device(11, "device_type", 1), device(12, "answer", 1),
          device(13, "wrong_protocol", 1), at(14, "ack", {}), loop(15, 1, 1, LoopState::Norm)},
         {}},
    };
    for (const Sequence& s : table) {
        // A new list for each sequence, so that entries left by one cannot show up in the next.
        ActiveAlarms list;
        play(list, s.steps);
        // EXPECT rather than ASSERT, so one failing sequence does not hide the rest; the name says
        // which row of the table failed.
        EXPECT_EQ(rowsOf(list), s.rows) << s.name;
    }
}

// Follows one list through two rounds of acknowledgement, to keep apart the two measures of the
// worst class: worstUnacknowledged falls when the operator acknowledges, worstActive only when a
// state ends.
TEST(ActiveAlarms, WorstUnacknowledgedAndCountFollowTheAcknowledgements) {
    ActiveAlarms list;
    EXPECT_EQ(list.worstUnacknowledged(), AlarmClass::None);
    // One alarm of each class on three devices, with the fire neither first nor last, so a result
    // that merely took the first or latest event would not pass.
    list.apply(line(10, 1, 3, LineState::Fault));
    list.apply(loop(11, 2, 1, LoopState::Fire));
    list.apply(device(12, "tamper", 3));
    EXPECT_EQ(list.worstUnacknowledged(), AlarmClass::Fire);
    EXPECT_EQ(list.worstActive(), AlarmClass::Fire);
    EXPECT_EQ(list.unacknowledgedCount(), 3);

    const auto done = list.acknowledge();
    // ASSERT, because the next lines index into the vector and must not run on an empty one.
    ASSERT_EQ(done.size(), 3u);
    // The returned entries come most urgent first too: the fire was applied second and is expected
    // at index 0.
    EXPECT_EQ(done[0].alarmClass, AlarmClass::Fire);
    // The returned copy already carries the flag, although the call picks entries that were
    // unacknowledged when it began.
    EXPECT_TRUE(done[0].acknowledged);
    EXPECT_EQ(list.worstUnacknowledged(), AlarmClass::None);
    EXPECT_EQ(list.unacknowledgedCount(), 0);
    // The fire is acknowledged but still burning, so it keeps counting here while
    // worstUnacknowledged has dropped to None.
    EXPECT_EQ(list.worstActive(), AlarmClass::Fire);

    // Only the new one is unacknowledged, and only it is acknowledged next time.
    list.apply(device(20, "tamper", 4));
    // Alarm and not Fire: the fire on device 2 is still active but was acknowledged in the first
    // round, so the new tamper on device 4 is the worst one left unacknowledged.
    EXPECT_EQ(list.worstUnacknowledged(), AlarmClass::Alarm);
    EXPECT_EQ(list.unacknowledgedCount(), 1);
    const auto next = list.acknowledge();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].address, 4);
    // With nothing left to acknowledge the call returns an empty list, although four alarms are
    // still active.
    EXPECT_TRUE(list.acknowledge().empty());

    list.apply(loop(30, 2, 1, LoopState::Norm));
    // The fire was acknowledged, so its return to norm removes it. The tampers of devices 3 and 4
    // and the line fault of device 1 remain, and the worst of these is Alarm.
    EXPECT_EQ(list.worstActive(), AlarmClass::Alarm);
}

// The steps build on each other, as every expected flag depends on what the earlier calls left in
// the list.
TEST(ActiveAlarms, ReportsWhetherTheListChanged) {
    ActiveAlarms list;
    EXPECT_TRUE(list.apply(loop(10, 1, 1, LoopState::Fire)));
    // An answer raises nothing, and no converter or bus fault is listed that it could end, so the
    // list stays as it was. The same kind of event returns true at the end of this test, when
    // there is such a fault.
    EXPECT_FALSE(list.apply(device(11, "answer", 1)));
    // The fire has not been acknowledged, so its entry stays and only turns inactive; that counts
    // as a change.
    EXPECT_TRUE(list.apply(loop(12, 1, 1, LoopState::Norm)));
    // The loop's entry is already inactive, so a second return to norm has nothing to alter.
    EXPECT_FALSE(list.apply(loop(13, 1, 1, LoopState::Norm)));
    // The device's one entry is inactive but still listed, so this shows that the flag reports a
    // change and not the mere presence of entries.
    EXPECT_FALSE(list.deviceReset(1));
    EXPECT_TRUE(list.apply(at(14, "disconnect", {})));
    // Any event of a device shows the converter is back, so this one ends the fault raised just
    // before.
    EXPECT_TRUE(list.apply(device(15, "answer", 1)));
}

TEST(ActiveAlarms, KeepsTheEventText) {
    ActiveAlarms list;
    // The text is given explicitly, because the default would be the kind and would not show that
    // the event's own wording was kept.
    list.apply(at(10, "loop", 12, 2, static_cast<int>(LoopState::Fire), "Шлейф 2 - пожар"));
    // Guards the indexing below, which is undefined on an empty vector.
    ASSERT_EQ(list.entries().size(), 1u);
    EXPECT_EQ(list.entries()[0].text, "Шлейф 2 - пожар");
    // The label comes from the loop number 2 of the event by way of What::Loop2, not from the
    // event's text.
    EXPECT_STREQ(alarms::whatText(list.entries()[0].what), "Шлейф 2");
}

TEST(ActiveAlarms, AcknowledgementEntry) {
    // The time is too large for 32 bits and ends in 123, so both a narrowed integer and a rounding
    // to whole seconds would show up in the check of timeMs.
    const Entry e = alarms::acknowledgementEntry(1'700'000'000'123, "ivanov", 3);
    EXPECT_EQ(e.kind, journal::kind::Ack);
    EXPECT_EQ(e.timeMs, 1'700'000'000'123);
    // An acknowledgement covers the whole list and not one device, so the row has no address.
    EXPECT_FALSE(e.address.has_value());
    EXPECT_NE(e.text.find("ivanov"), std::string::npos);
    EXPECT_NE(e.text.find('3'), std::string::npos);
    // Compared by search, since the line may hold more than the text, and the test does not fix
    // what surrounds it.
    EXPECT_NE(e.line.find(e.text), std::string::npos);
    EXPECT_EQ(e.message, journal::message::AlarmsAcknowledged);
    // The count comes before the user, the reverse of the function's own parameters. The order
    // matters to whatever words the message from its arguments, as in the text checked next.
    EXPECT_EQ(e.arguments, (std::vector<std::string>{"3", "ivanov"}));
    EXPECT_EQ(e.text, "Квитировано тревог: 3 (ivanov)");
}

}  // namespace
