/*
 * Checks the Russian texts produced for codes, events and commands, and the path by which
 * EventCreator delivers them. The first tests build values and events directly and compare their
 * text. The CreatorFixture tests go the whole way: EventCreator turns an operation into an event,
 * SystemControl holds the listener and the command printing switch, and RecordingListener keeps
 * what arrived. LogLines changes the process-wide time zone around its test and puts it back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "rs485/FakeSerialPort.h"
#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Command.h"
#include "zorvel_system/CommandEvent.h"
#include "zorvel_system/DeviceEvent.h"
#include "zorvel_system/DeviceType.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/Loop.h"
#include "zorvel_system/LoopLineEvent.h"
#include "zorvel_system/MessageId.h"
#include "zorvel_system/RecordingListener.h"
#include "zorvel_system/SignalLine.h"
#include "zorvel_system/SystemControl.h"
#include "zorvel_system/SystemEvent.h"

using namespace zorvel_system;
using zorvel_system::testing::Record;
using zorvel_system::testing::RecordingListener;
using Names = std::vector<std::string>;

namespace {

// The position of a word in its list is its code, so a reordered table fails here. Codes past the
// end must read like code 0: the loop table ends at 10, so 11 gives the unknown text.
TEST(Texts, LoopLineAndTypeTablesWithTheirFallbacks) {
    const std::vector<std::string> loops = {
        "неизвестно", "норма",    "неисправность", "обрыв",     "короткое замыкание", "внимание",
        "пожар",      "сработал", "блокировка",    "включение", "отключён",
    };
    for (unsigned c = 0; c < loops.size(); ++c) {
        EXPECT_EQ(Loop::stateText(c), loops[c]) << c;
    }
    EXPECT_EQ(Loop::stateText(11), "неизвестно");
    // The largest unsigned value would become -1 in a signed comparison, pass an upper bound check
    // and index before the table.
    EXPECT_EQ(Loop::stateText(static_cast<unsigned>(-1)), "неизвестно");

    const std::vector<std::string> lines = {"неизвестно", "норма", "неисправность", "сработала"};
    for (unsigned c = 0; c < lines.size(); ++c) {
        EXPECT_EQ(SignalLine::stateText(c), lines[c]) << c;
    }
    EXPECT_EQ(SignalLine::stateText(4), "неизвестно");

    const std::vector<std::string> types = {
        "неизвестный",     "этажный",    "управления", "пожарной сигнализации",
        "диспетчеризации", "клавиатура", "пожарный",   "технологический",
        "охранный",        "пульт",
    };
    for (unsigned c = 0; c < types.size(); ++c) {
        EXPECT_EQ(DeviceType::typeText(c), types[c]) << c;
    }
    EXPECT_EQ(DeviceType::typeText(10), "неизвестный");

    DeviceType type;
    type.setType(9);
    EXPECT_EQ(type.type(), 9);
    EXPECT_EQ(type.text(), "пульт");
    // A code outside the table is stored as 0; the earlier 9 does not stay in place.
    type.setType(12);
    EXPECT_EQ(type.type(), 0);
}

// Before each unequal check the two objects differ in exactly one property, first bit 5, then bit
// 7, then the type code, so a comparison that forgets one of them is caught.
TEST(Texts, DeviceTypeEqualityCoversTheCodeAndEveryFlag) {
    DeviceType a;
    DeviceType b;
    EXPECT_TRUE(a == b);
    b.setTypeBit5(true);
    EXPECT_TRUE(a != b);
    a.setTypeBit5(true);
    a.setTypeBit7(true);
    EXPECT_TRUE(a != b);
    b.setTypeBit7(true);
    b.setType(3);
    EXPECT_TRUE(a != b);
    a.setType(3);
    EXPECT_TRUE(a == b);
}

// The log line's time is the locale's "%c" of the local time; pinned here in UTC with the
// classic locale, which is what a program that sets no locale runs with.
class LogLines : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // The value is copied because setenv may invalidate the pointer from getenv. A null
        // savedTz records that TZ was not set at all, which differs from an empty value.
        savedTz = tz != nullptr ? std::make_unique<std::string>(tz) : nullptr;
        setenv("TZ", "UTC", 1);
        // The C library keeps its own time zone state and has to read the changed variable again.
        tzset();
    }
    void TearDown() override {
        if (savedTz) {
            setenv("TZ", savedTz->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    static constexpr std::time_t kTime = 1700000000;  // Tue Nov 14 22:13:20 2023 UTC
    std::unique_ptr<std::string> savedTz;
};

TEST_F(LogLines, SystemAndDeviceEvents) {
    EXPECT_EQ(SystemEvent(kTime, "Поиск приборов").toString(),
              "[Tue Nov 14 22:13:20 2023] Поиск приборов");
    EXPECT_EQ(DeviceEvent(kTime, "Тампер", 0).toString(),
              "[Tue Nov 14 22:13:20 2023] адрес 0: Тампер");
    EXPECT_EQ(LoopLineEvent(kTime, 12, 2, 6).toString(),
              "[Tue Nov 14 22:13:20 2023] адрес 12: Шлейф 2 - пожар");
    // The base reference keeps the temporary alive to the end of the test and shows that address
    // and command text survive a call through SystemEvent.
    const SystemEvent& asBase = CommandEvent(kTime, 127, true, true, "");
    EXPECT_EQ(asBase.toString(), "[Tue Nov 14 22:13:20 2023] адрес 127: Отправка команды - OK");
}

TEST(Events, LoopAndLineTextsAreComposedFromNumberAndState) {
    EXPECT_EQ(LoopLineEvent(1, 2, 11).text(), "Шлейф 2 - неизвестно");
    EXPECT_EQ(LoopLineEvent(1, 1, 7).text(), "Шлейф 1 - сработал");
    EXPECT_EQ(LoopLineEvent(1, 4, 3).text(), "Линия сигнализации 4 - сработала");
    EXPECT_EQ(LoopLineEvent(1, 3, 7).text(), "Линия сигнализации 3 - неизвестно");
    const LoopLineEvent e(5, 3, 2);
    EXPECT_EQ(e.address(), 5);
    EXPECT_EQ(e.number(), 3);
    EXPECT_EQ(e.state(), 2);
}

// Bytes appear in brackets only when their string is not empty, and the OK suffix only when
// confirmed. The reset flag leaves the text alone.
TEST(Events, CommandTextShowsTheBytesAndTheConfirmation) {
    EXPECT_EQ(CommandEvent(1, false, false, "").text(), "Отправка команды");
    EXPECT_EQ(CommandEvent(1, false, true, "").text(), "Отправка команды - OK");
    EXPECT_EQ(CommandEvent(1, true, false, "C5 01 93 20").text(), "Отправка команды (C5 01 93 20)");
    const CommandEvent e(5, true, true, "C5 01 93 20");
    EXPECT_EQ(e.text(), "Отправка команды (C5 01 93 20) - OK");
    EXPECT_TRUE(e.reset());
    EXPECT_TRUE(e.confirmed());
    EXPECT_EQ(e.address(), 5);
}

TEST(Events, TheTimeStampIsTakenAtConstruction) {
    // Clock readings on both sides bound the stamp, so the test holds even if the second changes
    // midway.
    const std::time_t before = std::time(nullptr);
    const DeviceEvent e("Тампер", 3);
    const std::time_t after = std::time(nullptr);
    EXPECT_GE(e.time(), before);
    EXPECT_LE(e.time(), after);
    const DeviceEvent old(1000, "Тампер", 3);
    EXPECT_EQ(old.time(), 1000);
    EXPECT_EQ(old.toString(), DeviceEvent(old).toString());
}

TEST(BytesText, UpperCaseHexPairsOfTheLowByteWithSingleBlanks) {
    // Only the low byte counts: 0x1A5 gives A5, and 0x100 gives 00 with its leading zero kept.
    EXPECT_EQ(EventCreator::bytesText({0x1A5, 0x03, 0x7F}), "A5 03 7F");
    EXPECT_EQ(EventCreator::bytesText({0xFF}), "FF");
    EXPECT_EQ(EventCreator::bytesText({0x100, 0x0AB}), "00 AB");
    EXPECT_EQ(EventCreator::bytesText({}), "");
}

struct CreatorFixture : ::testing::Test {
    CreatorFixture() : control(std::make_unique<rs485::testing::FakeSerialPort>()) {
        control.setListener(&listener);
    }
    Record only() {
        const std::vector<Record> r = listener.records();
        // A fatal ASSERT cannot be used in a function that returns a value, so a wrong count is
        // noted here and an empty list yields a default Record.
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? Record() : r.back();
    }

    SystemControl control;
    RecordingListener listener;
};

TEST_F(CreatorFixture, EachOperationRaisesItsCallbackWithItsText) {
    EventCreator creator(control, 7);
    creator.message(message::SystemReset, "Сброс системы");
    creator.disconnect();
    creator.answer("02 00 00 3C 01 C1 2E", true);
    creator.answer("02 00 00 3C 01 C1 2F", false);
    creator.wrongProtocol(false);
    DeviceType type;
    type.setType(8);
    creator.deviceTypeChanged(type);
    creator.loopChanged(Loop(2, 10));
    creator.lineChanged(SignalLine(4, 2));

    const std::vector<Record> r = listener.records();
    // Fatal on purpose: the checks below index up to r[7].
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0].callback, "onSystemMessage");
    EXPECT_EQ(r[0].text, "Сброс системы");
    EXPECT_EQ(r[0].address, -1);
    EXPECT_EQ(r[1].callback, "onDisconnect");
    EXPECT_EQ(r[1].text, "Нет связи с преобразователем USB-RS485");
    EXPECT_EQ(r[2].callback, "onAnswer");
    EXPECT_EQ(r[2].text, "Ответ: 02 00 00 3C 01 C1 2E - 70");
    EXPECT_EQ(r[3].text, "Ответ: 02 00 00 3C 01 C1 2F");
    EXPECT_EQ(r[4].callback, "onWrongProtocol");
    EXPECT_EQ(r[4].text, "Несоответствие протокола (прибор использует стандартный протокол)");
    EXPECT_EQ(r[5].callback, "onDeviceType");
    EXPECT_EQ(r[5].text, "Тип прибора - охранный");
    EXPECT_EQ(r[6].callback, "onLoopChanged");
    EXPECT_EQ(r[6].text, "Шлейф 2 - отключён");
    EXPECT_EQ(r[7].callback, "onLineChanged");
    EXPECT_EQ(r[7].text, "Линия сигнализации 4 - неисправность");
    EXPECT_EQ(r[7].number, 4);
    EXPECT_EQ(r[7].state, 2);
    for (std::size_t i = 2; i < r.size(); ++i) {
        EXPECT_EQ(r[i].address, 7);
    }
    // All events of one creator carry the creator's own time, not the moment of the single call.
    for (const Record& e : r) {
        EXPECT_EQ(e.time, creator.time());
    }
}

TEST_F(CreatorFixture, CommandEventsTakeTheCommandsAddressAndShowBytesOnlyWhenPrinting) {
    zorvel_protocol::oldp::Command reset(5);
    reset.setReset(true);
    reset.updateCrc();
    // The creator's address 0 must not show up: the records below carry 5 and 100, taken from the
    // commands.
    EventCreator creator(control, 0);

    creator.command(reset, true);
    Record r = only();
    EXPECT_EQ(r.callback, "onCommand");
    EXPECT_EQ(r.text, "Отправка команды - OK");
    EXPECT_EQ(r.address, 5);
    EXPECT_TRUE(r.reset);
    EXPECT_TRUE(r.confirmed);

    // only() expects a single record, so the previous one has to go first.
    listener.clear();
    // Switched on after the creator was built, which shows that the setting is read when the
    // command is reported.
    control.setPrintCommands(true);
    creator.command(reset, false);
    r = only();
    EXPECT_EQ(r.text, "Отправка команды (C5 01 93 20)");
    EXPECT_FALSE(r.confirmed);

    listener.clear();
    zorvel_protocol::newp::Command outputs(100);
    outputs.setOutputEnable(3, true);
    creator.command(outputs, true);
    r = only();
    EXPECT_EQ(r.address, 100);
    EXPECT_FALSE(r.reset);
    EXPECT_EQ(r.text, "Отправка команды (E4 00 00 64 04 00 00 00) - OK");
}

TEST_F(CreatorFixture, WithoutAListenerEveryOperationIsIgnored) {
    control.setListener(nullptr);
    EventCreator creator(control, 1);
    creator.message(message::SystemReset, "x");
    creator.disconnect();
    creator.command(zorvel_protocol::oldp::Command(1), true);
    creator.command(zorvel_protocol::newp::Command(1), true);
    creator.answer("00", true);
    creator.deviceFound();
    creator.deviceLost();
    creator.wrongProtocol(true);
    creator.crcError();
    creator.deviceReset();
    creator.tamper();
    creator.outsFailure();
    creator.badPower();
    creator.loopChanged(Loop(1, 6));
    creator.lineChanged(SignalLine(3, 3));
    creator.deviceTypeChanged(DeviceType());
    EXPECT_TRUE(listener.records().empty());
}

}  // namespace
