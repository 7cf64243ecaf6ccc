#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AnswerBytes.h"
#include "rs485/FakeSerialPort.h"
#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Command.h"
#include "zorvel_system/RecordingListener.h"
#include "zorvel_system/SystemControl.h"

using rs485::testing::FakeSerialPort;
using zorvel_system::SystemControl;
using zorvel_system::testing::RecordingListener;
using Names = std::vector<std::string>;
using Line = std::vector<std::pair<bool, std::vector<uint8_t>>>;

namespace {

// The control on a recording port: what it puts on the line, and a scripted device behind it.
struct ControlFixture : ::testing::Test {
    ControlFixture() : port(new FakeSerialPort), control(std::unique_ptr<FakeSerialPort>(port)) {
        control.setListener(&listener);
        EXPECT_TRUE(control.connect("fake"));
        port->events.clear();
    }

    // What reached the bus: one (mark parity, bytes) pair per port write.
    Line line() const {
        Line out;
        for (const auto& w : port->writes()) {
            out.emplace_back(w.mark, w.bytes);
        }
        return out;
    }

    // A device at `address` that answers every poll with `answer`.
    void deviceAnswers(uint8_t address, std::vector<uint8_t> answer) {
        port->device = [address, answer](FakeSerialPort& p, const FakeSerialPort::Event& e) {
            if (e.mark && e.bytes == std::vector<uint8_t>{address}) {
                p.queue(answer);
            }
        };
    }

    FakeSerialPort* port;
    SystemControl control;
    RecordingListener listener;
};

TEST_F(ControlFixture, OpensAt19200AndReportsWhyAPortCouldNotBeOpened) {
    EXPECT_EQ(port->currentBaud, 19200u);
    EXPECT_TRUE(control.disconnect());
    port->refuseOpen = true;
    EXPECT_FALSE(control.connect("busy"));
    EXPECT_EQ(control.lastOpenFailure().error, rs485::OpenError::Busy);
}

TEST_F(ControlFixture, TheResetCommandFollowsTheVariantInUse) {
    control.resetDevice(5);
    EXPECT_EQ(line(), (Line{{true, {0xC5}}, {false, {0x01, 0x93, 0x20}}}));

    port->events.clear();
    control.setNewProtocol(true);
    control.resetDevice(100);
    zorvel_protocol::newp::Command expected(100);
    expected.setReset(true);
    expected.updateCrc();
    std::vector<uint8_t> rest(expected.words.begin() + 1, expected.words.end());
    EXPECT_EQ(line(), (Line{{true, {0xE4}}, {false, rest}}));
    EXPECT_EQ(listener.callbacks(), (Names{"onCommand", "onCommand"}));
}

TEST_F(ControlFixture, AddressesTheVariantCannotReachAreNeitherPolledNorReset) {
    // The frames would carry address 0 instead: device 0 would answer for them or be reset.
    deviceAnswers(0, withCrc(hexBytes("02 00 00 3C 01")));
    for (int address : {-1, 64, 127, 128}) {
        control.query(address);
        control.resetDevice(address);
    }
    control.setNewProtocol(true);
    for (int address : {-1, 128, 200}) {
        control.query(address);
        control.resetDevice(address);
    }
    EXPECT_TRUE(line().empty());
    EXPECT_TRUE(listener.callbacks().empty());
    for (int address = 0; address < 128; ++address) {
        EXPECT_FALSE(control.isPresent(address));
    }
    EXPECT_FALSE(control.isPresent(-1));
    EXPECT_FALSE(control.isPresent(128));

    control.query(127);
    EXPECT_EQ(line(), (Line{{true, {0x7F}}}));
    EXPECT_EQ(control.highestAddress(), 127);
    control.setNewProtocol(false);
    EXPECT_EQ(control.highestAddress(), 63);
}

TEST_F(ControlFixture, AnswersArePrintedOnlyWhenAsked) {
    const std::vector<uint8_t> answer = withCrc(hexBytes("02 00 00 3C 01"));
    deviceAnswers(5, answer);
    control.query(5);
    EXPECT_EQ(listener.callbacks(), (Names{"onCurrentAddress", "onDeviceFound", "onDeviceType"}));
    // acknowledged with 70 after the answer
    EXPECT_EQ(line().back(), (Line::value_type{false, {0x70}}));

    listener.clear();
    control.setPrintAnswers(true);
    control.query(5);
    const auto r = listener.records();
    ASSERT_EQ(listener.callbacks(), (Names{"onCurrentAddress", "onAnswer"}));
    EXPECT_EQ(r[1].text, "Ответ: 02 00 00 3C 01 8D 00 - 70");
}

TEST_F(ControlFixture, AFrameCutShortByALostConverterDoesNotLeadTheNextLink) {
    port->refuseWrite = true;
    control.resetDevice(5);
    EXPECT_EQ(listener.callbacks(), Names{"onDisconnect"});
    ASSERT_TRUE(control.disconnect());
    port->refuseWrite = false;
    ASSERT_TRUE(control.connect("fake"));
    control.query(7);
    EXPECT_EQ(line(), (Line{{true, {0x07}}}));
}

std::vector<zorvel_protocol::oldp::Command> resets(std::initializer_list<unsigned> addresses) {
    std::vector<zorvel_protocol::oldp::Command> out;
    for (unsigned address : addresses) {
        zorvel_protocol::oldp::Command command(address);
        command.setReset(true);
        command.updateCrc();
        out.push_back(command);
    }
    return out;
}

// Every port write begins with a purge of the input: one purge is one character run tried.
std::size_t runsTried(const FakeSerialPort& port) {
    return port.all(FakeSerialPort::Op::Purge).size();
}

TEST_F(ControlFixture, AListThatMeetsALostConverterStopsAndDropsTheListsQueuedBehindIt) {
    const SystemControl::Ticket first = control.queueList();
    const SystemControl::Ticket behind = control.queueList();
    port->refuseWrite = true;
    control.sendCommands(resets({1, 2, 3}), first);
    EXPECT_EQ(runsTried(*port), 1u);
    control.sendCommands(resets({4, 5}), behind);
    EXPECT_EQ(runsTried(*port), 1u);
    EXPECT_EQ(listener.callbacks(), Names{"onDisconnect"});

    // Queued after the loss, but still for the lost link.
    const SystemControl::Ticket afterTheLoss = control.queueList();
    ASSERT_TRUE(control.disconnect());
    port->refuseWrite = false;
    ASSERT_TRUE(control.connect("fake"));
    port->events.clear();
    // Their turns come only after a new link is up: they still belonged to the lost one.
    control.sendCommand(resets({6}).front(), behind);
    control.sendCommands(resets({7}), afterTheLoss);
    EXPECT_TRUE(line().empty());

    // Queued for the new link: it goes out.
    control.sendCommands(resets({8, 9}), control.queueList());
    std::vector<uint8_t> addressed;
    for (const auto& [mark, bytes] : line()) {
        if (mark) {
            addressed.insert(addressed.end(), bytes.begin(), bytes.end());
        }
    }
    EXPECT_EQ(addressed, (std::vector<uint8_t>{0xC8, 0xC9}));
}

TEST_F(ControlFixture, APollThatMeetsALostConverterDropsTheQueuedListsButNotThePollsResets) {
    const SystemControl::Ticket queued = control.queueList();
    port->refuseWrite = true;
    control.query(5);
    control.sendCommands(resets({1, 2}), queued);
    EXPECT_EQ(runsTried(*port), 1u);
    // The polling thread's own resets carry no ticket: each one tries the port.
    control.resetDevice(3);
    EXPECT_EQ(runsTried(*port), 2u);
    EXPECT_EQ(listener.callbacks(), (Names{"onCurrentAddress", "onDisconnect", "onDisconnect"}));
}

}  // namespace
