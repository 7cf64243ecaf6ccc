/*
 * Checks how journal entries and program messages are worded in Russian and English. A Collector
 * listens to a SystemControl and keeps the entries it is handed, so the tests can compare the
 * model's own text with what the render functions give back. One group of tests drives entries
 * through the renderer, another compares the identifier list with the wording tables and with the
 * source that declares the identifiers, and a third covers reason codes. Throughout, a missing
 * optional means "cannot be worded", and entry rendering then falls back to the stored text.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "alarms/ActiveAlarms.h"
#include "journal/JournalListener.h"
#include "journal/Render.h"
#include "zorvel_protocol/newp/Command.h"
#include "zorvel_system/CommandEvent.h"
#include "zorvel_system/DeviceType.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/Loop.h"
#include "zorvel_system/Reason.h"
#include "zorvel_system/SignalLine.h"
#include "zorvel_system/SystemControl.h"
#include "zorvel_system/SystemEvent.h"

using namespace journal;
using namespace zorvel_system;

namespace {

// The entries the model itself makes: its texts are the ones the Russian views must keep.
class Collector : public EntryListener {
public:
    // Entries in order of arrival. Tests read and clear it directly, and some rows push into it
    // without going through the listener.
    std::vector<Entry> entries;

private:
    // Private because it is reached through the base class only. It stores a copy, so later
    // changes to the caller's entry do not reach the tests.
    void onEntry(Entry& entry) override { entries.push_back(entry); }
};

// One row of the table. The action gets both objects because some entries come from the engine's
// EventCreator, while others have to be handed to the listener or put into its entries directly.
struct Case {
    std::string name;
    std::function<void(EventCreator&, Collector&)> make;
    std::string english;  // the log line without its time stamp
};

// A message as a front-end says it today, without an identifier.
void said(Collector& l, const std::string& text) {
    // The event carries text alone, so the English wording of such an entry can come only from
    // recognising the Russian sentence.
    l.onSystemMessage(SystemEvent(0, text));
}

// Builds a type from its numeric code, since the tests state codes. For example, 6 is expected to
// be worded as fire and 8 as intrusion.
DeviceType typeOf(unsigned code) {
    DeviceType type;
    type.setType(code);
    return type;
}

// The table behind the test of every kind. A new journal kind needs a row here, because that test
// compares the set of kinds produced with kindNames().
std::vector<Case> everyKind() {
    using C = EventCreator;
    // Each action must leave exactly one entry in the collector. The "Address 12" in the expected
    // lines comes from the creator the test makes for address 12; rows that build a CommandEvent
    // themselves pass the 12 explicitly. Lines without an address belong to messages about the
    // whole system.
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
        {"command from the engine",
         [](C& c, Collector&) { c.command(zorvel_protocol::newp::Command(12), true); },
         "Address 12: Sending a command - OK"},
        {"answer", [](C& c, Collector&) { c.answer("0C 01", true); },
         "Address 12: Answer: 0C 01 - 70"},
        {"disconnect", [](C& c, Collector&) { c.disconnect(); },
         "No connection to the USB-RS485 converter"},
        {"search", [](C& c, Collector&) { c.message(message::DeviceSearch, "Поиск приборов"); },
         "Searching for devices"},
        {"reset all",
         [](C& c, Collector&) { c.message(message::ResetAllAddresses, "Сброс всех адресов"); },
         "Resetting all addresses"},
        {"system reset", [](C& c, Collector&) { c.message(message::SystemReset, "Сброс системы"); },
         "System reset"},
        // The front-ends' messages below are said without an identifier as yet, as every row of
        // an older file is: they are worded from their text.
        {"no device answers", [](C&, Collector& l) { said(l, "Ни один прибор не отвечает"); },
         "No device answers"},
        {"waiting",
         [](C&, Collector& l) { said(l, "Ожидание преобразователя USB-RS485: /dev/ttyUSB0"); },
         "Waiting for the USB-RS485 converter: /dev/ttyUSB0"},
        {"reconnect",
         [](C&, Collector& l) {
             // Made with entryFor under an explicit kind and pushed straight into the entries,
             // past the listener. This row is what produces "reconnect", the one name the test
             // adds to kindNames().
             Entry e =
                 entryFor("reconnect",
                          SystemEvent(0, "Связь с преобразователем USB-RS485 восстановлена"), 0);
             l.entries.push_back(e);
         },
         "Connection to the USB-RS485 converter restored"},
        {"acknowledgement",
         [](C&, Collector& l) { l.entries.push_back(alarms::acknowledgementEntry(0, "anna", 3)); },
         "Alarms acknowledged: 3 (anna)"},
        {"closed", [](C&, Collector& l) { said(l, "Программа закрыта (anna)"); },
         "Program closed (anna)"},
        {"journal unavailable",
         [](C&, Collector& l) {
             // Only the journal's own phrase is translated: "диск заполнен" becomes "the disk is
             // full", while the path, the detail in brackets and the 30 seconds pass through
             // unchanged.
             said(l,
                  "Журнал событий /j.sqlite недоступен: диск заполнен (database or disk is "
                  "full). События сохраняются в памяти, повторная попытка через 30 с");
         },
         "The event journal /j.sqlite is unavailable: the disk is full (database or disk is "
         "full). Events are kept in memory, next attempt in 30 s"},
        {"journal back",
         [](C&, Collector& l) {
             // Both counts have to survive in their places: 5 written from memory and 2 lost.
             said(l,
                  "Журнал событий /j.sqlite снова записывается; записано событий из памяти: "
                  "5, потеряно при переполнении памяти: 2");
         },
         "The event journal /j.sqlite is written again; events written from memory: 5, lost "
         "when the memory overflowed: 2"},
        {"journal damaged",
         [](C&, Collector& l) {
             // Three variable parts are picked out of one sentence: the old path, the detail in
             // brackets and the new path. The new path begins with the old one, so a match that
             // stops too early would show here.
             said(l,
                  "Журнал событий /j.sqlite повреждён (malformed), файл переименован в "
                  "/j.sqlite.damaged-1, начат новый журнал");
         },
         "The event journal /j.sqlite is damaged (malformed), the file was renamed to "
         "/j.sqlite.damaged-1, a new journal was started"},
        {"journal not renamed",
         [](C&, Collector& l) {
             // Starts with the same words as the message about a full disk but gives another
             // reason, with the detail in the middle of the phrase. It checks that the reason is
             // matched as a whole and not by its beginning.
             said(l,
                  "Журнал событий /j.sqlite недоступен: файл повреждён (malformed) и не "
                  "переименовывается. События сохраняются в памяти, повторная попытка через "
                  "30 с");
         },
         "The event journal /j.sqlite is unavailable: the file is damaged (malformed) and cannot "
         "be renamed. Events are kept in memory, next attempt in 30 s"},
        {"unknown message kept", [](C&, Collector& l) { said(l, "MQTT: x"); }, "MQTT: x"},
    };
}

// The line as the model wrote it, without "[time] ".
std::string withoutStamp(const std::string& line) {
    // Cuts after the first "] ", whose two characters are the 2 added below. In "[x] abc" the mark
    // is found at 2 and the text starts at 4, giving "abc". A line without the mark comes back
    // whole.
    const std::size_t end = line.find("] ");
    return end == std::string::npos ? line : line.substr(end + 2);
}

// Runs each row once and checks its entry in every form: text, message without stamp, full line
// and the rendered copy. The Russian forms must equal what the model wrote, so a change to a
// Russian table that drifts from the engine's wording fails here.
TEST(Render, EveryKindInBothLanguages) {
    SystemControl control;
    Collector collector;
    control.setListener(&collector);
    std::set<std::string> kinds;
    for (const Case& c : everyKind()) {
        SCOPED_TRACE(c.name);
        // The collector serves all rows, so entries of the row before must go first or the count
        // below would be wrong.
        collector.entries.clear();
        EventCreator creator(control, 12);
        c.make(creator, collector);
        // Has to be an ASSERT: front() on an empty vector is undefined, so the test must stop here
        // when a row produced nothing.
        ASSERT_EQ(collector.entries.size(), 1u);
        const Entry& e = collector.entries.front();
        kinds.insert(e.kind);

        // Russian: exactly what the model says, in the log and in the journal's text.
        EXPECT_EQ(renderText(e, Language::Russian), e.text);
        // The stamp is cut from the stored line, so the expected message still holds the address
        // prefix that the text alone does not have.
        EXPECT_EQ(renderMessage(e, Language::Russian), withoutStamp(e.line));
        EXPECT_EQ(renderLine(e, Language::Russian), e.line);
        // What the engine says carries its meaning, and the Russian table words it as the
        // engine's own text does.
        if (!e.message.empty()) {
            // Entries without an identifier are skipped, as there is nothing to look up in the
            // tables. For the rest, the identifier and arguments alone must give back the engine's
            // text, without help from the stored one.
            EXPECT_EQ(renderProgramMessage(e.message, e.arguments, Language::Russian), e.text);
        }

        EXPECT_EQ(renderMessage(e, Language::English), c.english);
        // The English line keeps the journal's stamp in front of its own message.
        EXPECT_EQ(renderLine(e, Language::English),
                  e.line.substr(0, e.line.size() - withoutStamp(e.line).size()) + c.english);
        // The rendered copy must agree with the separate functions in its line and text. Kind and
        // state are data and not wording, so they must come through unchanged.
        const Entry shown = rendered(e, Language::English);
        EXPECT_EQ(shown.line, renderLine(e, Language::English));
        EXPECT_EQ(shown.text, renderText(e, Language::English));
        EXPECT_EQ(shown.kind, e.kind);
        EXPECT_EQ(shown.state, e.state);
    }
    // Every kind there is, and the reconnection that the watchdog adds.
    std::set<std::string> expected(kindNames().begin(), kindNames().end());
    // The comparison below works both ways: a kind without a row fails, and so does a row whose
    // kind is not listed. Adding to a set is harmless should the name already be there.
    expected.insert("reconnect");
    EXPECT_EQ(kinds, expected);
}

// Checks the identifier and arguments of the engine's reports, not their wording. Expected values
// are matched to the calls by position, so a call added above needs its pair at the same place in
// the list below.
TEST(Render, TheEngineSaysWhatEveryReportMeans) {
    SystemControl control;
    Collector collector;
    control.setListener(&collector);
    EventCreator c(control, 12);
    c.message(message::DeviceSearch, "Поиск приборов");
    c.disconnect();
    // The false picks the plain identifier: an unconfirmed command gives Command. The answer that
    // follows, also with false, gives Answer and carries its bytes as the only argument.
    c.command(zorvel_protocol::newp::Command(12), false);
    c.answer("0C 01", false);
    c.deviceFound();
    c.deviceLost();
    c.wrongProtocol(true);
    c.crcError();
    c.deviceReset();
    c.tamper();
    c.outsFailure();
    c.badPower();
    // The type travels as its code in decimal, "3", and not as a word, so that each language can
    // name it when the entry is shown.
    c.deviceTypeChanged(typeOf(3));
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {message::DeviceSearch, {}},
        {message::ConverterLost, {}},
        {message::Command, {}},
        {message::Answer, {"0C 01"}},
        {message::DeviceFound, {}},
        {message::DeviceLost, {}},
        {message::WrongProtocolExtended, {}},
        {message::CrcError, {}},
        {message::DeviceReset, {}},
        {message::Tamper, {}},
        {message::OutsFailure, {}},
        {message::BadPower, {}},
        {message::DeviceType, {"3"}},
    };
    // Stops the test when the counts differ, since the loop indexes both lists by the size of the
    // expected one.
    ASSERT_EQ(collector.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(collector.entries[i].message, expected[i].first);
        EXPECT_EQ(collector.entries[i].arguments, expected[i].second);
    }
}

// Every identifier there is. A new one added to MessageId.h and not here fails the next test
// only when a table lacks it, so the list is checked against the tables both ways.
const std::vector<std::string>& everyIdentifier() {
    // Built once and returned by reference. Callers take begin() and end() from two separate
    // calls, which is valid only because both refer to this same vector; returning it by value
    // would pair iterators of two different temporaries.
    static const std::vector<std::string> ids = {
        message::ResetAllAddresses,
        message::DeviceSearch,
        message::SystemReset,
        message::ConverterLost,
        message::Command,
        message::CommandConfirmed,
        message::CommandBytes,
        message::CommandBytesConfirmed,
        message::Answer,
        message::AnswerAcknowledged,
        message::DeviceFound,
        message::DeviceLost,
        message::WrongProtocolExtended,
        message::WrongProtocolStandard,
        message::CrcError,
        message::DeviceReset,
        message::Tamper,
        message::OutsFailure,
        message::BadPower,
        message::DeviceType,
        message::NoDeviceAnswers,
        message::ConverterWaiting,
        message::ConverterRestored,
        message::PortOpenFailed,
        message::ProgramClosed,
        message::AlarmsAcknowledged,
        message::SoundUnavailable,
        message::JournalUnavailable,
        message::JournalBack,
        message::JournalBackWithLoss,
        message::JournalDamaged,
        message::AlertLateAtExit,
        message::AlertBehind,
        message::AlertNotStarted,
        message::AlertTimedOut,
        message::AlertExitCode,
        message::AlertSignal,
        message::MqttBrokerLost,
        message::MqttBrokerLostEventsWait,
        message::MqttBrokerRestored,
        message::MqttConnected,
        message::MqttJournalBack,
        message::MqttJournalUnavailable,
        message::MqttTakenOver,
        message::MqttSiteTaken,
        message::MqttSecondMonitor,
        message::MqttRejectionsHeld,
        message::MqttCommandRejected,
        message::MqttCommandNotDone,
        message::MqttCommandReceived,
        message::ReportsNotStarted,
        message::PortNotOpened,
        message::JournalNotWritable,
        message::JournalDamagedRenamed,
        message::AlertStartFailed,
        message::MqttBrokerUnreachable,
        message::MqttBrokerUnreachableEventsWait,
        message::MqttJournalUnreadable,
        message::MqttRejectionsSummed,
        message::MqttCommandRefused,
        message::MqttCommandFailed,
        message::ReportsStartFailed,
        message::CentralSiteSilent,
        message::CentralSiteBack,
        message::CentralBrokerUnreachable,
        message::CentralBrokerBack,
        message::CentralResetSent,
        message::CentralEventsMissed,
        message::CentralEventsRecovered,
        message::CentralEventsUnavailable,
    };
    return ids;
}

TEST(Render, EveryIdentifierHasATextInEveryLanguageWithTheSameArguments) {
    // The set drops repeats, so a smaller size than the list's means that an identifier was
    // entered twice.
    const std::set<std::string> all(everyIdentifier().begin(), everyIdentifier().end());
    ASSERT_EQ(all.size(), everyIdentifier().size()) << "an identifier is listed twice";
    for (Language language : {Language::Russian, Language::English}) {
        SCOPED_TRACE(languageName(language));
        const std::vector<std::string> ids = programMessageIds(language);
        // Comparing sets finds identifiers missing from a table as well as ones the list above
        // lacks. The size check after it is needed because a set would hide a repeated table
        // entry.
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), all);
        EXPECT_EQ(ids.size(), all.size()) << "a table words an identifier twice";
    }
    for (const std::string& id : everyIdentifier()) {
        SCOPED_TRACE(id);
        // Empty when the language has no wording for the identifier, so it must be checked before
        // the loop below dereferences it.
        const std::optional<int> russian = programMessageArguments(id, Language::Russian);
        ASSERT_TRUE(russian.has_value());
        EXPECT_EQ(programMessageArguments(id, Language::English), russian);
        // Worded with as many arguments as it takes, in both languages, each argument shown.
        std::vector<std::string> arguments;
        // Gives the arguments the values "1", "2" and so on, so that each place gets a different
        // text.
        for (int i = 0; i < *russian; ++i) {
            arguments.push_back(std::to_string(i + 1));
        }
        // A reason argument takes a code.
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            // Replaces arguments from the left until the message can be worded. For
            // JournalNotWritable with "1", "2", "3", the first is replaced without success, then
            // the second, which is the reason, and now the message is worded and "3" stays.
            // Replacing the first does no harm, as it takes free text.
            if (!renderProgramMessage(id, arguments, Language::Russian)) {
                arguments[i] = "disk_full";
            }
        }
        for (Language language : {Language::Russian, Language::English}) {
            const std::optional<std::string> text = renderProgramMessage(id, arguments, language);
            ASSERT_TRUE(text.has_value()) << languageName(language);
            // Places in the wordings are written as "%1", and none of the arguments made here
            // holds a percent sign, so one in the result would be a place left unfilled.
            EXPECT_EQ(text->find('%'), std::string::npos) << *text;
        }
        // Equal texts would mean that one table holds the other language's wording.
        EXPECT_NE(renderProgramMessage(id, arguments, Language::Russian),
                  renderProgramMessage(id, arguments, Language::English));
    }
}

// Every identifier the program can say is one declared in MessageId.h: a new one there that no
// table words would reach the reader as its bare identifier.
TEST(Render, EveryDeclaredIdentifierIsWorded) {
    // The macro must name a file that can be opened when the test runs. The path is printed on
    // failure, since a wrong one would otherwise look like a list with no identifiers.
    std::ifstream file(KESTRAVA_MESSAGE_IDS);
    ASSERT_TRUE(file.is_open()) << KESTRAVA_MESSAGE_IDS;
    // The extra parentheses around the first iterator are required: without them the line would
    // declare a function instead of a string.
    const std::string source((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    // The group catches the quoted value and not the constant's name. White space includes line
    // breaks, so a declaration wrapped after the equals sign still matches. The raw string needs
    // its own delimiter because the pattern itself contains a closing parenthesis followed by a
    // quote. A declaration written in another form would not be seen.
    const std::regex declaration(R"re(constexpr const char\*\s+\w+\s*=\s*"([^"]+)")re");
    std::set<std::string> declared;
    // The iterator refers to the text and the pattern without copying them, so both must be named
    // objects that outlive the loop.
    for (auto it = std::sregex_iterator(source.begin(), source.end(), declaration);
         it != std::sregex_iterator(); ++it) {
        declared.insert((*it)[1]);
    }
    // A lower bound that makes a pattern which no longer fits the declarations plain to see,
    // before the long comparison of sets below.
    EXPECT_GT(declared.size(), 40u);
    EXPECT_EQ(declared, std::set<std::string>(everyIdentifier().begin(), everyIdentifier().end()));
}

TEST(Render, ProgramMessagesFromTheirArguments) {
    // The expected texts are optional: an empty one states that the renderer must refuse the
    // message.
    struct Row {
        std::string id;
        std::vector<std::string> arguments;
        std::optional<std::string> russian;
        std::optional<std::string> english;
    };
    // The number of arguments must match exactly: one name short for AlarmsAcknowledged and one
    // too many for DeviceFound are both refused. The port row needs all places filled in a single
    // pass. Filled one after another, "/dev/%2" would go in first and its "%2" would then be
    // replaced by the second argument, giving "/dev/%1".
    const Row rows[] = {
        // The journal's reasons are its own phrases, worded in the reader's language too.
        {message::JournalUnavailable,
         {"/j.db", "диск заполнен", "10"},
         "Журнал событий /j.db недоступен: диск заполнен. События сохраняются в памяти, "
         "повторная попытка через 10 с",
         "The event journal /j.db is unavailable: the disk is full. Events are kept in memory, "
         "next attempt in 10 s"},
        {message::JournalDamaged,
         {"/j.db", "database disk image is malformed", "/j.db.damaged-1"},
         "Журнал событий /j.db повреждён (database disk image is malformed), файл переименован "
         "в /j.db.damaged-1, начат новый журнал",
         "The event journal /j.db is damaged (database disk image is malformed), the file was "
         "renamed to /j.db.damaged-1, a new journal was started"},
        {message::JournalBackWithLoss,
         {"/j.db", "5", "2"},
         "Журнал событий /j.db снова записывается; записано событий из памяти: 5, потеряно при "
         "переполнении памяти: 2",
         "The event journal /j.db is written again; events written from memory: 5, lost when the "
         "memory overflowed: 2"},
        {message::ConverterWaiting,
         {"/dev/ttyUSB0"},
         "Ожидание преобразователя USB-RS485: /dev/ttyUSB0",
         "Waiting for the USB-RS485 converter: /dev/ttyUSB0"},
        {message::AlarmsAcknowledged,
         {"3", "anna"},
         "Квитировано тревог: 3 (anna)",
         "Alarms acknowledged: 3 (anna)"},
        // An argument is shown as it is, even one that looks like a place for another.
        {message::PortOpenFailed,
         {"/dev/%2", "%1"},
         "Ошибка при открытии порта /dev/%2: %1",
         "Error opening port /dev/%2: %1"},
        {message::DeviceType, {"8"}, "Тип прибора - охранный", "Device type - intrusion"},
        // What this version cannot word is none, so that the caller falls back.
        {message::DeviceType, {"10"}, std::nullopt, std::nullopt},
        {message::AlarmsAcknowledged, {"3"}, std::nullopt, std::nullopt},
        {message::DeviceFound, {"x"}, std::nullopt, std::nullopt},
        {"said_by_a_newer_version", {}, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(renderProgramMessage(row.id, row.arguments, Language::Russian), row.russian);
        EXPECT_EQ(renderProgramMessage(row.id, row.arguments, Language::English), row.english);
    }
}

// A reason is a code followed by its data, separated by colons. The code decides how many data are
// expected, and a reason with too few or too many is refused as a whole.
TEST(Render, ReasonsAreCodesWordedInEachLanguage) {
    struct Row {
        std::string reason;
        std::optional<std::string> russian;
        std::optional<std::string> english;
    };
    // In "address_out_of_range:70:63" the data are 70, the address, and 63, the upper end of the
    // range shown as 0-63. "unknown_command" takes one datum, so the colon inside the quotes does
    // not split it. "disk_full" takes none, which is why "disk_full:extra" has no wording.
    const Row rows[] = {
        {"disk_full", "диск заполнен", "the disk is full"},
        {"system_error:71", "системная ошибка 71", "system error 71"},
        {"address_out_of_range:70:63", "адрес 70 вне диапазона 0-63 протокола в работе",
         "address 70 is outside the range 0-63 of the protocol in use"},
        // The last datum takes the rest: quoted text from a sender may hold colons and "%1".
        {"unknown_command:\"a:b %1\"", "неизвестная команда \"a:b %1\"",
         "unknown command \"a:b %1\""},
        {"permission_denied:uucp",
         "Нет прав на доступ к порту. Порт принадлежит группе uucp; добавьте пользователя в эту "
         "группу командой\nsudo usermod -aG uucp $USER\nи войдите в систему заново.",
         "No permission to use the port. The port belongs to the group uucp; add the user to this "
         "group with\nsudo usermod -aG uucp $USER\nand log in again."},
        // What this version cannot word is none, so that the message falls back.
        {"said_by_a_newer_version", std::nullopt, std::nullopt},
        {"disk_full:extra", std::nullopt, std::nullopt},
        {"address_out_of_range:70", std::nullopt, std::nullopt},
        {"system_error", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        EXPECT_EQ(renderReason(row.reason, Language::Russian), row.russian);
        EXPECT_EQ(renderReason(row.reason, Language::English), row.english);
    }
}

// Every code the program makes is worded in both languages, the English with no Cyrillic.
TEST(Render, EveryReasonCodeIsWordedInBothLanguages) {
    // Gathers reasons from three sources before checking any: the table of codes, the errno values
    // and the failures to open a port. The last two show that the functions making codes and the
    // tables wording them agree.
    std::vector<std::string> reasons;
    // The table pairs each code with the number of data it takes. A code with two data becomes
    // "code:x0:x1", just enough for the renderer to accept it.
    for (const auto& [code, data] : reasonCodes()) {
        std::string reason = code;
        for (int i = 0; i < data; ++i) {
            reason += ":x" + std::to_string(i);
        }
        reasons.push_back(reason);
    }
    for (int error :
         {ENOENT,    EACCES,       EPERM,       EBUSY,      EIO,     ENOSPC, EROFS,
          ENOTTY,    ENODEV,       ENXIO,       ENOMEM,     ENOEXEC, EISDIR, ECONNREFUSED,
          ETIMEDOUT, EHOSTUNREACH, ENETUNREACH, ECONNRESET, EPIPE,   EDOM,   9999}) {
        reasons.push_back(zorvel_system::reason::fromErrno(error));
    }
    // An error number without a code of its own is kept as a datum of system_error, so the number
    // still reaches the reader.
    EXPECT_EQ(zorvel_system::reason::fromErrno(9999), "system_error:9999");
    // Each error goes in twice, first bare and then with its details set. A failure without a
    // group or a system error must still give a reason that can be worded. The details are set for
    // every error, also where they do not apply, and must not spoil the code.
    for (rs485::OpenError error : {rs485::OpenError::NoSuchPort, rs485::OpenError::PermissionDenied,
                                   rs485::OpenError::Busy, rs485::OpenError::NotSerialPort,
                                   rs485::OpenError::ParityNotSupported, rs485::OpenError::Other}) {
        rs485::OpenFailure failure;
        failure.error = error;
        reasons.push_back(zorvel_system::reason::fromOpenFailure(failure));
        failure.systemError = EIO;
        failure.group = "uucp";
        failure.dropped = "CMSPAR";
        reasons.push_back(zorvel_system::reason::fromOpenFailure(failure));
    }
    for (const std::string& reason : reasons) {
        SCOPED_TRACE(reason);
        const std::optional<std::string> russian = renderReason(reason, Language::Russian);
        const std::optional<std::string> english = renderReason(reason, Language::English);
        // Both must be present before they are dereferenced below.
        ASSERT_TRUE(russian && english);
        // In UTF-8 the Russian letters start with byte D0 or D1, so finding neither means that no
        // Russian word slipped into the English text.
        EXPECT_EQ(english->find_first_of("\xD0\xD1"), std::string::npos) << *english;
        EXPECT_NE(*russian, *english);
    }
}

// New rows carry codes; the Russian text the journal stores for them reads as before.
TEST(Render, AReasonCodeGivesTheJournalTheRussianTextOfOldRows) {
    // The two lists differ only in the reason: a Russian phrase in one, its code in the other.
    // They go with different identifiers, JournalUnavailable and JournalNotWritable, which must
    // read the same in both languages.
    const std::vector<std::string> old = {"/j.db", "диск заполнен", "10"};
    const std::vector<std::string> coded = {"/j.db", "disk_full", "10"};
    EXPECT_EQ(renderProgramMessage(message::JournalNotWritable, coded, Language::Russian),
              renderProgramMessage(message::JournalUnavailable, old, Language::Russian));
    EXPECT_EQ(renderProgramMessage(message::JournalNotWritable, coded, Language::English),
              renderProgramMessage(message::JournalUnavailable, old, Language::English));
    // A code this version does not know: the row's stored text is shown, not the code.
    Entry e;
    // The identifier is known and the argument count is right; only the reason inside cannot be
    // worded. That alone must be enough to drop the whole message and show the stored text, rather
    // than a sentence with a bare code in it.
    e.kind = kind::System;
    e.text = "Журнал событий /j.db недоступен: нечто новое";
    e.line = "[x] " + e.text;
    e.message = message::JournalNotWritable;
    e.arguments = {"/j.db", "something_new", "10"};
    EXPECT_EQ(renderText(e, Language::Russian), e.text);
}

TEST(Render, ARowWithItsMeaningIsWordedFromItNotFromItsText) {
    Entry e;
    // The stored text says fire while the argument, 8, says intrusion. The contradiction is
    // deliberate: whichever wording comes out shows which source was used.
    e.kind = kind::DeviceType;
    e.address = 5;
    e.text = "Тип прибора - пожарный";  // edited by hand: the data decides
    e.line = "[x] адрес 5: " + e.text;
    e.message = message::DeviceType;
    e.arguments = {"8"};
    EXPECT_EQ(renderText(e, Language::English), "Device type - intrusion");
    EXPECT_EQ(renderText(e, Language::Russian), "Тип прибора - охранный");

    // A row of a newer version, whose identifier this one does not know: its text.
    e.message = "said_by_a_newer_version";
    // With the identifier unknown, the argument 8 no longer counts. Russian shows the stored text
    // as it is, and English is worded from that text, so both now say fire.
    EXPECT_EQ(renderText(e, Language::English), "Device type - fire");
    EXPECT_EQ(renderText(e, Language::Russian), "Тип прибора - пожарный");
}

// An unknown name gives no language instead of a default, which leaves the choice to the caller.
// The names are C strings, hence EXPECT_STREQ, which compares characters and not pointers.
TEST(Render, LanguagesByName) {
    EXPECT_EQ(languageNamed("ru"), Language::Russian);
    EXPECT_EQ(languageNamed("en"), Language::English);
    EXPECT_EQ(languageNamed("de"), std::nullopt);
    EXPECT_EQ(languageNamed(""), std::nullopt);
    EXPECT_STREQ(languageName(Language::English), "en");
    EXPECT_STREQ(languageName(Language::Russian), "ru");
}

}  // namespace
