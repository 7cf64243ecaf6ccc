/*
 * Checks how journal entries and a polled device are graded as None, Fault, Alarm or Fire. The
 * entry tests build an Entry by hand and compare classOf() with a table of expected classes. The
 * DeviceState fixture works from the other end: it feeds poll results into one Device and asks
 * worstClass() for the gravest thing still reported. That device keeps its state between calls, so
 * the steps of its test depend on their order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "alarms/AlarmClass.h"
#include "zorvel_system/Device.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/StateChangeInfo.h"
#include "zorvel_system/States.h"
#include "zorvel_system/SystemControl.h"

namespace {

using alarms::AlarmClass;
using alarms::classOf;
using journal::Entry;
using zorvel_system::LineState;
using zorvel_system::LoopState;

// Number and state stay empty unless given, which lets a test build an entry that lacks one of
// them.
Entry event(const std::string& kind, std::optional<int> number = {},
            std::optional<int> state = {}) {
    Entry e;
    e.kind = kind;
    e.address = 5;
    e.number = number;
    e.state = state;
    return e;
}

constexpr int code(LoopState s) {
    return static_cast<int>(s);
}
constexpr int code(LineState s) {
    return static_cast<int>(s);
}

TEST(AlarmClass, EveryKindWithoutAState) {
    const std::set<std::string> faults = {"outs_failure", "bad_power", "device_lost", "disconnect"};
    for (const std::string& kind : journal::kindNames()) {
        if (kind == journal::kind::Loop || kind == journal::kind::Line) {
            continue;
        }
        // Walking kindNames() means a kind added there is checked too: it is expected to be None
        // until it is named here or in faults. Loop and line are skipped because their class
        // depends on a state.
        const AlarmClass expected = kind == journal::kind::Tamper ? AlarmClass::Alarm
                                    : faults.count(kind)          ? AlarmClass::Fault
                                                                  : AlarmClass::None;
        EXPECT_EQ(classOf(event(kind)), expected) << kind;
    }
}

TEST(AlarmClass, OfTheMonitorsMessagesOnlyNoDeviceAnsweringIsAFault) {
    // A row that says what it means is judged by that; an older row without it by its text.
    struct Case {
        std::string message;
        std::vector<std::string> arguments;
        std::string text;
        AlarmClass expected;
    };
    // With no message id the text must match exactly, so one added "!" gives None. With an id the
    // text is ignored, and the arguments must fit: NoDeviceAnswers with a stray "x" is None.
    const Case cases[] = {
        {"", {}, "Ни один прибор не отвечает", AlarmClass::Fault},
        {"", {}, "Поиск приборов", AlarmClass::None},
        {"", {}, "Ни один прибор не отвечает!", AlarmClass::None},
        {journal::message::NoDeviceAnswers, {}, "", AlarmClass::Fault},
        {journal::message::NoDeviceAnswers, {}, "No device answers", AlarmClass::Fault},
        {journal::message::DeviceSearch, {}, "Ни один прибор не отвечает", AlarmClass::None},
        {journal::message::NoDeviceAnswers, {"x"}, "", AlarmClass::None},
    };
    for (const Case& c : cases) {
        Entry e;
        e.kind = journal::kind::System;
        e.message = c.message;
        e.arguments = c.arguments;
        e.text = c.text;
        EXPECT_EQ(classOf(e), c.expected) << c.message << " / " << c.text;
    }
}

TEST(AlarmClass, EveryLoopStateOnBothLoops) {
    const std::vector<std::pair<LoopState, AlarmClass>> table = {
        {LoopState::Unknown, AlarmClass::None},       {LoopState::Norm, AlarmClass::None},
        {LoopState::Fault, AlarmClass::Fault},        {LoopState::Break, AlarmClass::Fault},
        {LoopState::ShortCircuit, AlarmClass::Fault}, {LoopState::Attention, AlarmClass::Alarm},
        {LoopState::Fire, AlarmClass::Fire},          {LoopState::Triggered, AlarmClass::Alarm},
        {LoopState::Blocked, AlarmClass::None},       {LoopState::SwitchingOn, AlarmClass::None},
        {LoopState::Disabled, AlarmClass::None},
    };
    // The count is written by hand, so a new LoopState needs both a row above and a new number
    // here.
    ASSERT_EQ(table.size(), 11u);  // every code LoopState names
    for (int number : {1, 2}) {
        for (const auto& [state, expected] : table) {
            EXPECT_EQ(classOf(event("loop", number, code(state))), expected)
                << "loop " << number << " state " << code(state);
        }
    }
    // A code the devices do not send is no alarm.
    EXPECT_EQ(classOf(event("loop", 1, 11)), AlarmClass::None);
}

TEST(AlarmClass, EveryLineStateOnBothLines) {
    // A line's codes mean other things than a loop's: 3 is "сработала", not a break.
    const std::vector<std::pair<LineState, AlarmClass>> table = {
        {LineState::Unknown, AlarmClass::None},
        {LineState::Norm, AlarmClass::None},
        {LineState::Fault, AlarmClass::Fault},
        {LineState::Triggered, AlarmClass::Alarm},
    };
    for (int number : {3, 4}) {
        for (const auto& [state, expected] : table) {
            EXPECT_EQ(classOf(event("line", number, code(state))), expected)
                << "line " << number << " state " << code(state);
        }
    }
    // The loop's fire code is judged as a line's code here, so it gives None instead of Fire.
    EXPECT_EQ(classOf(event("line", 3, code(LoopState::Fire))), AlarmClass::None);
}

TEST(AlarmClass, ALoopOrLineWithoutItsNumberOrStateIsNoAlarm) {
    // Even the fire code raises nothing until the entry says which loop it belongs to.
    EXPECT_EQ(classOf(event("loop", {}, code(LoopState::Fire))), AlarmClass::None);
    EXPECT_EQ(classOf(event("loop", 1, {})), AlarmClass::None);
}

TEST(AlarmClass, NamesAndTexts) {
    const std::vector<std::tuple<AlarmClass, std::string, std::string>> table = {
        {AlarmClass::Fire, "fire", "Пожар"},
        {AlarmClass::Alarm, "alarm", "Тревога"},
        {AlarmClass::Fault, "fault", "Неисправность"},
        {AlarmClass::None, "none", ""},
    };
    for (const auto& [c, name, text] : table) {
        EXPECT_EQ(alarms::className(c), name);
        EXPECT_EQ(alarms::classText(c), text);
    }
    // The order of the enumerators matters: rank() in Console.cpp casts a class to int to sort
    // sites and alarms, so reordering them would change what is listed first.
    EXPECT_LT(AlarmClass::Fault, AlarmClass::Alarm);
    EXPECT_LT(AlarmClass::Alarm, AlarmClass::Fire);
}

// The device's state as a poll leaves it, through the model's own update.
class DeviceState : public ::testing::Test {
protected:
    // Each call updates the same device, as consecutive polls would, so a result can depend on the
    // calls before it.
    AlarmClass worstAfter(const zorvel_system::StateChangeInfo& info) {
        zorvel_system::EventCreator creator(control, 1);
        device.update(info, creator);
        return alarms::worstClass(device);
    }
    // A poll with nothing to report; flags not set here, such as badPower and tamper, keep their
    // defaults, and a test then changes just what it needs.
    static zorvel_system::StateChangeInfo normal() {
        zorvel_system::StateChangeInfo info;
        info.noAnswer = false;
        info.badSize = false;
        info.loop1 = info.loop2 = code(LoopState::Norm);
        info.line3 = info.line4 = code(LineState::Norm);
        return info;
    }

    zorvel_system::SystemControl control;
    zorvel_system::Device device;
};

TEST_F(DeviceState, TheWorstOfEverythingItReports) {
    EXPECT_EQ(alarms::worstClass(device), AlarmClass::None);  // never seen
    EXPECT_EQ(worstAfter(normal()), AlarmClass::None);

    auto info = normal();
    // Bad power stays set in info through all the following steps, so Fault is the floor that the
    // graver classes rise above.
    info.badPower = true;
    EXPECT_EQ(worstAfter(info), AlarmClass::Fault);
    info.line4 = code(LineState::Triggered);
    EXPECT_EQ(worstAfter(info), AlarmClass::Alarm);
    info.loop2 = code(LoopState::Fire);
    EXPECT_EQ(worstAfter(info), AlarmClass::Fire);
    info.loop2 = code(LoopState::Disabled);
    EXPECT_EQ(worstAfter(info), AlarmClass::Alarm);
    info.line4 = code(LineState::Norm);
    info.tamper = true;
    EXPECT_EQ(worstAfter(info), AlarmClass::Alarm);

    auto lost = normal();
    // After an unanswered poll the tamper and bad power of the previous one no longer count, and
    // the silence itself is not graded by worstClass().
    lost.noAnswer = true;
    EXPECT_EQ(worstAfter(lost), AlarmClass::None);
}

}  // namespace
