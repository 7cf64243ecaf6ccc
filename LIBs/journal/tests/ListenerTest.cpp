/*
 * Sends a set of events through the listener callbacks and checks two receivers: one that turns
 * them into journal rows and one that passes each call on to several listeners. A single table of
 * callbacks, events and expected columns feeds both, so its order is also the order expected of
 * the rows and of the traced calls. The journal tests read back through a separate reader while
 * the journal is still open, so a row counts only once it is visible outside the journal object
 * that wrote it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "journal/FanOutListener.h"
#include "journal/Journal.h"
#include "journal/JournalListener.h"
#include "journal/JournalReader.h"
#include "journal/TestSupport.h"
#include "zorvel_system/CommandEvent.h"
#include "zorvel_system/DeviceEvent.h"
#include "zorvel_system/LoopLineEvent.h"
#include "zorvel_system/SystemEvent.h"

using namespace journal;
using namespace zorvel_system;
using journal::testing::optionsFor;
using journal::testing::TempDir;

namespace {

constexpr std::time_t kStamp = 1765800000;  // a fixed second, so the line is known

// One callback, the event to pass to it and the columns expected in the resulting row. The event
// is held by its base type so that system, command, device and loop events fit one table; the call
// member restores the concrete type.
struct Case {
    const char* kind;
    std::shared_ptr<SystemEvent> event;
    std::function<void(SystemEventListener&, const SystemEvent&)> call;
    std::optional<int> address;
    std::optional<int> number;
    std::optional<int> state;
    std::string text;
};

// Wraps a listener member function so that callbacks with different event parameters share one
// signature. The downcast is unchecked: E has to be the real type of the event beside it in the
// table, or a base of that type, otherwise the behaviour is undefined.
template <typename E>
std::function<void(SystemEventListener&, const SystemEvent&)> via(
    void (SystemEventListener::*callback)(const E&)) {
    // The member pointer is captured by value because the returned function outlives this call's
    // parameter.
    return [callback](SystemEventListener& l, const SystemEvent& e) {
        (l.*callback)(static_cast<const E&>(e));
    };
}

std::shared_ptr<SystemEvent> device(const std::string& text, int address) {
    return std::make_shared<DeviceEvent>(kStamp, text, address);
}

// The order is a contract. The row test compares by index, and the fan-out test lists its names in
// the same sequence, so a new entry here needs a name at the same place there.
std::vector<Case> everyCallback() {
    using L = SystemEventListener;
    // Command and loop events are given no finished text; they compose it from their arguments.
    // LoopLineEvent(kStamp, 11, 2, 6) must yield address 11, number 2, state 6 and the text "Шлейф
    // 2 - пожар".
    return {
        {kind::System, std::make_shared<SystemEvent>(kStamp, "Поиск приборов"),
         via<SystemEvent>(&L::onSystemMessage), std::nullopt, std::nullopt, std::nullopt,
         "Поиск приборов"},
        {kind::Disconnect,
         std::make_shared<SystemEvent>(kStamp, "Нет связи с преобразователем USB-RS485"),
         via<SystemEvent>(&L::onDisconnect), std::nullopt, std::nullopt, std::nullopt,
         "Нет связи с преобразователем USB-RS485"},
        {kind::Command, std::make_shared<CommandEvent>(kStamp, 12, true, true, "A5 0C"),
         via<CommandEvent>(&L::onCommand), 12, std::nullopt, std::nullopt,
         "Отправка команды (A5 0C) - OK"},
        {kind::Answer, device("Ответ: 0C 01 - 70", 12), via<DeviceEvent>(&L::onAnswer), 12,
         std::nullopt, std::nullopt, "Ответ: 0C 01 - 70"},
        {kind::DeviceFound, device("Обнаружен прибор", 3), via<DeviceEvent>(&L::onDeviceFound), 3,
         std::nullopt, std::nullopt, "Обнаружен прибор"},
        {kind::DeviceLost, device("Прибор не отвечает", 4), via<DeviceEvent>(&L::onDeviceLost), 4,
         std::nullopt, std::nullopt, "Прибор не отвечает"},
        {kind::WrongProtocol, device("Несоответствие протокола", 5),
         via<DeviceEvent>(&L::onWrongProtocol), 5, std::nullopt, std::nullopt,
         "Несоответствие протокола"},
        {kind::CrcError, device("Ошибки связи", 6), via<DeviceEvent>(&L::onCrcError), 6,
         std::nullopt, std::nullopt, "Ошибки связи"},
        {kind::DeviceReset, device("Получен сброс от прибора", 7),
         via<DeviceEvent>(&L::onDeviceReset), 7, std::nullopt, std::nullopt,
         "Получен сброс от прибора"},
        {kind::Tamper, device("Тампер", 8), via<DeviceEvent>(&L::onTamper), 8, std::nullopt,
         std::nullopt, "Тампер"},
        {kind::OutsFailure, device("Неисправность выходов с контролем", 9),
         via<DeviceEvent>(&L::onOutsFailure), 9, std::nullopt, std::nullopt,
         "Неисправность выходов с контролем"},
        {kind::BadPower, device("Плохое напряжение питания", 10), via<DeviceEvent>(&L::onBadPower),
         10, std::nullopt, std::nullopt, "Плохое напряжение питания"},
        {kind::Loop, std::make_shared<LoopLineEvent>(kStamp, 11, 2, 6),
         via<LoopLineEvent>(&L::onLoopChanged), 11, 2, 6, "Шлейф 2 - пожар"},
        {kind::Line, std::make_shared<LoopLineEvent>(kStamp, 13, 4, 3),
         via<LoopLineEvent>(&L::onLineChanged), 13, 4, 3, "Линия сигнализации 4 - сработала"},
        {kind::DeviceType, device("Тип прибора - пожарный", 14), via<DeviceEvent>(&L::onDeviceType),
         14, std::nullopt, std::nullopt, "Тип прибора - пожарный"},
    };
}

TEST(JournalListener, EveryCallbackBecomesItsRow) {
    // Declared before the journal, so it is destroyed after the journal has been closed.
    TempDir dir;
    Journal journal(optionsFor(dir.file("j.db")));
    std::vector<Entry> handedOn;
    // The optional second argument receives each entry the listener records; the copies are
    // compared with the stored rows at the end.
    JournalListener listener(journal, [&](const Entry& e) { handedOn.push_back(e); });
    const std::vector<Case> cases = everyCallback();
    std::set<std::string> kinds;
    for (const Case& c : cases) {
        c.call(listener, *c.event);
        kinds.insert(c.kind);
    }
    // This call must add no row: the row count below is compared with the table, which has no
    // entry for it.
    listener.onCurrentAddress(42);  // progress, not an event

    // Every kind the engine can raise has its callback in the table; `ack` comes later, and
    // `reconnect` from the monitor that reopens the port, not from the engine.
    std::set<std::string> expectedKinds(kindNames().begin(), kindNames().end());
    expectedKinds.erase(kind::Ack);
    expectedKinds.erase(kind::Reconnect);
    // Comparing whole sets makes the test fail when a kind is added to kindNames() without a
    // callback in the table.
    EXPECT_EQ(kinds, expectedKinds);

    JournalReader reader(dir.file("j.db"));
    // The limit of 100 leaves ample room for the 15 rows, so a surplus row would show up in the
    // size check instead of being cut off.
    const std::vector<Entry> rows = reader.page({}, Order::OldestFirst, std::nullopt, 100);
    // Has to be fatal, because the loop below indexes rows by the positions of cases.
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].kind);
        EXPECT_EQ(rows[i].kind, cases[i].kind);
        EXPECT_EQ(rows[i].address, cases[i].address);
        EXPECT_EQ(rows[i].number, cases[i].number);
        EXPECT_EQ(rows[i].state, cases[i].state);
        EXPECT_EQ(rows[i].text, cases[i].text);
        EXPECT_EQ(rows[i].line, cases[i].event->toString());
        // Integer division drops the milliseconds, which depend on the clock at the time of
        // recording; the second has to remain the event's own.
        EXPECT_EQ(rows[i].timeMs / 1000, kStamp);
        EXPECT_EQ(rows[i].session, journal.session());
    }
    // What a printer of the journal's fields gets is the row as committed, id and all.
    EXPECT_EQ(handedOn, rows);
}

// The third argument of entryFor is the clock in milliseconds. It is used when it lies from the
// event's second up to, but not including, the next one: an offset of 417 is kept, while 1000 and
// -1 both fall back to an offset of 0.
TEST(JournalListener, MillisecondsComeFromTheClockOnlyWithinTheEventsSecond) {
    const SystemEvent event(kStamp, "x");
    // Widened before multiplying, since the product does not fit in 32 bits.
    const std::int64_t second = static_cast<std::int64_t>(kStamp) * 1000;
    EXPECT_EQ(entryFor(kind::System, event, second + 417).timeMs, second + 417);
    EXPECT_EQ(entryFor(kind::System, event, second).timeMs, second);
    // The clock already in the next second, or behind: the event's own second stands.
    EXPECT_EQ(entryFor(kind::System, event, second + 1000).timeMs, second);
    EXPECT_EQ(entryFor(kind::System, event, second - 1).timeMs, second);
}

// Notes every callback it gets, with its own name, into a shared list.
class Tracer : public SystemEventListener {
public:
    // In the initialisers the inner name and calls are the parameters, not the members they
    // shadow. The list is kept by reference and must outlive the tracer.
    Tracer(std::string name, std::vector<std::string>& calls)
        : name(std::move(name)), calls(calls) {}
    void onSystemMessage(const SystemEvent&) override { note("system"); }
    void onDisconnect(const SystemEvent&) override { note("disconnect"); }
    // The address goes into the note, so address 7 reads "address7" and a wrong argument would be
    // noticed as well as a lost call.
    void onCurrentAddress(int a) override { note("address" + std::to_string(a)); }
    void onCommand(const CommandEvent&) override { note("command"); }
    void onAnswer(const DeviceEvent&) override { note("answer"); }
    void onDeviceFound(const DeviceEvent&) override { note("found"); }
    void onDeviceLost(const DeviceEvent&) override { note("lost"); }
    void onWrongProtocol(const DeviceEvent&) override { note("protocol"); }
    void onCrcError(const DeviceEvent&) override { note("crc"); }
    void onDeviceReset(const DeviceEvent&) override { note("reset"); }
    void onTamper(const DeviceEvent&) override { note("tamper"); }
    void onOutsFailure(const DeviceEvent&) override { note("outs"); }
    void onBadPower(const DeviceEvent&) override { note("power"); }
    void onLoopChanged(const LoopLineEvent&) override { note("loop"); }
    void onLineChanged(const LoopLineEvent&) override { note("line"); }
    void onDeviceType(const DeviceEvent&) override { note("type"); }

private:
    // Produces entries such as "first:system". Since the tracers append to one list, it also
    // records how their calls interleave.
    void note(const std::string& what) { calls.push_back(name + ":" + what); }
    std::string name;
    std::vector<std::string>& calls;
};

TEST(FanOutListener, EveryCallbackReachesEachListenerInTheGivenOrder) {
    std::vector<std::string> calls;
    Tracer first("first", calls), second("second", calls), third("third", calls);
    // The order of these pointers is the order of delivery that the test expects.
    FanOutListener fanOut{&first, &second, &third};
    for (const Case& c : everyCallback()) {
        c.call(fanOut, *c.event);
    }
    fanOut.onCurrentAddress(7);

    // Follows the table's order, with the address last because that call is made after the loop.
    const std::vector<std::string> names = {
        "system", "disconnect", "command", "answer", "found", "lost", "protocol", "crc",
        "reset",  "tamper",     "outs",    "power",  "loop",  "line", "type",     "address7"};
    std::vector<std::string> expected;
    // Listeners vary fastest: first, second and third all get "system" before any gets
    // "disconnect". A fan-out that finished one listener before starting the next would fail here.
    for (const std::string& n : names) {
        for (const char* who : {"first", "second", "third"}) {
            expected.push_back(std::string(who) + ":" + n);
        }
    }
    EXPECT_EQ(calls, expected);
}

// A display that checks, from its own connection, that what it is given is already committed.
class CheckingDisplay : public SystemEventListener {
public:
    explicit CheckingDisplay(std::string path) : path(std::move(path)) {}
    void onSystemMessage(const SystemEvent& e) override { check(e); }
    void onLoopChanged(const LoopLineEvent& e) override { check(e); }
    void onDeviceFound(const DeviceEvent& e) override { check(e); }

    // Counted apart from missing, so that a display which was not called at all cannot pass as one
    // that missed nothing.
    int shown = 0;
    int missing = 0;

private:
    // Opens a new reader for each event and compares the newest row with the event just received.
    // An empty journal counts as missing, and testing for it first keeps last[0] valid.
    void check(const SystemEvent& e) {
        ++shown;
        JournalReader reader(path);
        const auto last = reader.page({}, Order::NewestFirst, std::nullopt, 1);
        if (last.empty() || last[0].line != e.toString()) {
            ++missing;
        }
    }
    std::string path;
};

TEST(FanOutListener, JournalFirstMeansTheDisplayOnlySeesCommittedEvents) {
    TempDir dir;
    Journal journal(optionsFor(dir.file("j.db")));
    JournalListener recorder(journal);
    CheckingDisplay display(dir.file("j.db"));
    // The recorder has to stand before the display. With the two swapped, the first event would
    // reach the display while the journal is still empty.
    FanOutListener fanOut{&recorder, &display};
    // Neighbouring events differ in callback and text, so the row left by the previous event
    // cannot pass for the current one. Twenty rounds of three calls give the 60 expected below.
    for (int i = 0; i < 20; ++i) {
        fanOut.onSystemMessage(SystemEvent(kStamp, "Сообщение " + std::to_string(i)));
        fanOut.onDeviceFound(DeviceEvent(kStamp, "Обнаружен прибор", i + 1));
        // The state runs from 0 to 10 and then starts again, so round 19 uses state 8.
        fanOut.onLoopChanged(LoopLineEvent(kStamp, i + 1, 1, i % 11));
    }
    EXPECT_EQ(display.shown, 60);
    EXPECT_EQ(display.missing, 0);
}

}  // namespace
