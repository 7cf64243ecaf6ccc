#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "alarms/ActiveAlarms.h"
#include "journal/JournalListener.h"
#include "journal/Render.h"
#include "zorvel_system/CommandEvent.h"
#include "zorvel_system/DeviceType.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/Loop.h"
#include "zorvel_system/SignalLine.h"
#include "zorvel_system/SystemControl.h"
#include "zorvel_system/SystemEvent.h"

using namespace journal;
using namespace zorvel_system;

namespace {

// The entries the model itself makes: its texts are the ones the Russian views must keep.
class Collector : public EntryListener {
public:
    std::vector<Entry> entries;

private:
    void onEntry(Entry& entry) override { entries.push_back(entry); }
};

struct Case {
    std::string name;
    std::function<void(EventCreator&, Collector&)> make;
    std::string english;  // the log line without its time stamp
};

DeviceType typeOf(unsigned code) {
    DeviceType type;
    type.setType(code);
    return type;
}

std::vector<Case> everyKind() {
    using C = EventCreator;
    return {
        {"loop fire", [](C& c, Collector&) { c.loopChanged(Loop(2, 6)); },
         "Address 12: Loop 2 - fire"},
        {"loop open", [](C& c, Collector&) { c.loopChanged(Loop(1, 3)); },
         "Address 12: Loop 1 - open circuit"},
        {"loop short", [](C& c, Collector&) { c.loopChanged(Loop(1, 4)); },
         "Address 12: Loop 1 - short circuit"},
        {"loop triggered", [](C& c, Collector&) { c.loopChanged(Loop(2, 7)); },
         "Address 12: Loop 2 - triggered"},
        {"loop disabled", [](C& c, Collector&) { c.loopChanged(Loop(1, 10)); },
         "Address 12: Loop 1 - disabled"},
        {"loop unknown code", [](C& c, Collector&) { c.loopChanged(Loop(1, 99)); },
         "Address 12: Loop 1 - unknown"},
        {"line triggered", [](C& c, Collector&) { c.lineChanged(SignalLine(4, 3)); },
         "Address 12: Signal line 4 - triggered"},
        {"line normal", [](C& c, Collector&) { c.lineChanged(SignalLine(3, 1)); },
         "Address 12: Signal line 3 - normal"},
        {"tamper", [](C& c, Collector&) { c.tamper(); }, "Address 12: Tamper"},
        {"outputs", [](C& c, Collector&) { c.outsFailure(); },
         "Address 12: Monitored outputs failure"},
        {"power", [](C& c, Collector&) { c.badPower(); }, "Address 12: Bad supply voltage"},
        {"crc", [](C& c, Collector&) { c.crcError(); }, "Address 12: Communication errors"},
        {"found", [](C& c, Collector&) { c.deviceFound(); }, "Address 12: Device found"},
        {"lost", [](C& c, Collector&) { c.deviceLost(); }, "Address 12: Device not responding"},
        {"protocol extended", [](C& c, Collector&) { c.wrongProtocol(true); },
         "Address 12: Protocol mismatch (the device uses the extended protocol)"},
        {"protocol standard", [](C& c, Collector&) { c.wrongProtocol(false); },
         "Address 12: Protocol mismatch (the device uses the standard protocol)"},
        {"device reset", [](C& c, Collector&) { c.deviceReset(); },
         "Address 12: Reset received from the device"},
        {"device type", [](C& c, Collector&) { c.deviceTypeChanged(typeOf(6)); },
         "Address 12: Device type - fire"},
        {"device type intrusion", [](C& c, Collector&) { c.deviceTypeChanged(typeOf(8)); },
         "Address 12: Device type - intrusion"},
        {"command with bytes",
         [](C&, Collector& l) { l.onCommand(CommandEvent(0, 12, true, true, "A5 0C")); },
         "Address 12: Sending a command (A5 0C) - OK"},
        {"command unconfirmed",
         [](C&, Collector& l) { l.onCommand(CommandEvent(0, 12, false, false, "")); },
         "Address 12: Sending a command"},
        {"answer", [](C& c, Collector&) { c.answer("0C 01", true); },
         "Address 12: Answer: 0C 01 - 70"},
        {"disconnect", [](C& c, Collector&) { c.disconnect(); },
         "No connection to the USB-RS485 converter"},
        {"search", [](C& c, Collector&) { c.message("Поиск приборов"); }, "Searching for devices"},
        {"reset all", [](C& c, Collector&) { c.message("Сброс всех адресов"); },
         "Resetting all addresses"},
        {"system reset", [](C& c, Collector&) { c.message("Сброс системы"); }, "System reset"},
        {"no device answers", [](C& c, Collector&) { c.message("Ни один прибор не отвечает"); },
         "No device answers"},
        {"waiting",
         [](C& c, Collector&) { c.message("Ожидание преобразователя USB-RS485: /dev/ttyUSB0"); },
         "Waiting for the USB-RS485 converter: /dev/ttyUSB0"},
        {"reconnect",
         [](C&, Collector& l) {
             Entry e =
                 entryFor("reconnect",
                          SystemEvent(0, "Связь с преобразователем USB-RS485 восстановлена"), 0);
             l.entries.push_back(e);
         },
         "Connection to the USB-RS485 converter restored"},
        {"acknowledgement",
         [](C&, Collector& l) { l.entries.push_back(alarms::acknowledgementEntry(0, "anna", 3)); },
         "Alarms acknowledged: 3 (anna)"},
        {"closed", [](C& c, Collector&) { c.message("Программа закрыта (anna)"); },
         "Program closed (anna)"},
        {"journal unavailable",
         [](C& c, Collector&) {
             c.message(
                 "Журнал событий /j.sqlite недоступен: диск заполнен (database or disk is "
                 "full). События сохраняются в памяти, повторная попытка через 30 с");
         },
         "The event journal /j.sqlite is unavailable: the disk is full (database or disk is "
         "full). Events are kept in memory, next attempt in 30 s"},
        {"journal back",
         [](C& c, Collector&) {
             c.message(
                 "Журнал событий /j.sqlite снова записывается; записано событий из памяти: "
                 "5, потеряно при переполнении памяти: 2");
         },
         "The event journal /j.sqlite is written again; events written from memory: 5, lost "
         "when the memory overflowed: 2"},
        {"journal damaged",
         [](C& c, Collector&) {
             c.message(
                 "Журнал событий /j.sqlite повреждён (malformed), файл переименован в "
                 "/j.sqlite.damaged-1, начат новый журнал");
         },
         "The event journal /j.sqlite is damaged (malformed), the file was renamed to "
         "/j.sqlite.damaged-1, a new journal was started"},
        {"journal not renamed",
         [](C& c, Collector&) {
             c.message(
                 "Журнал событий /j.sqlite недоступен: файл повреждён (malformed) и не "
                 "переименовывается. События сохраняются в памяти, повторная попытка через "
                 "30 с");
         },
         "The event journal /j.sqlite is unavailable: the file is damaged (malformed) and cannot "
         "be renamed. Events are kept in memory, next attempt in 30 s"},
        {"unknown message kept", [](C& c, Collector&) { c.message("MQTT: x"); }, "MQTT: x"},
    };
}

// The line as the model wrote it, without "[time] ".
std::string withoutStamp(const std::string& line) {
    const std::size_t end = line.find("] ");
    return end == std::string::npos ? line : line.substr(end + 2);
}

TEST(Render, EveryKindInBothLanguages) {
    SystemControl control;
    Collector collector;
    control.setListener(&collector);
    std::set<std::string> kinds;
    for (const Case& c : everyKind()) {
        SCOPED_TRACE(c.name);
        collector.entries.clear();
        EventCreator creator(control, 12);
        c.make(creator, collector);
        ASSERT_EQ(collector.entries.size(), 1u);
        const Entry& e = collector.entries.front();
        kinds.insert(e.kind);

        // Russian: exactly what the model says, in the log and in the journal's text.
        EXPECT_EQ(renderText(e, Language::Russian), e.text);
        EXPECT_EQ(renderMessage(e, Language::Russian), withoutStamp(e.line));
        EXPECT_EQ(renderLine(e, Language::Russian), e.line);

        EXPECT_EQ(renderMessage(e, Language::English), c.english);
        // The English line keeps the journal's stamp in front of its own message.
        EXPECT_EQ(renderLine(e, Language::English),
                  e.line.substr(0, e.line.size() - withoutStamp(e.line).size()) + c.english);
        const Entry shown = rendered(e, Language::English);
        EXPECT_EQ(shown.line, renderLine(e, Language::English));
        EXPECT_EQ(shown.text, renderText(e, Language::English));
        EXPECT_EQ(shown.kind, e.kind);
        EXPECT_EQ(shown.state, e.state);
    }
    // Every kind there is, and the reconnection that the watchdog adds.
    std::set<std::string> expected(kindNames().begin(), kindNames().end());
    expected.insert("reconnect");
    EXPECT_EQ(kinds, expected);
}

TEST(Render, LanguagesByName) {
    EXPECT_EQ(languageNamed("ru"), Language::Russian);
    EXPECT_EQ(languageNamed("en"), Language::English);
    EXPECT_EQ(languageNamed("de"), std::nullopt);
    EXPECT_EQ(languageNamed(""), std::nullopt);
    EXPECT_STREQ(languageName(Language::English), "en");
    EXPECT_STREQ(languageName(Language::Russian), "ru");
}

}  // namespace
