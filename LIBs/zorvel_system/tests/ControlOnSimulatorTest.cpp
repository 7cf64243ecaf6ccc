/*
 * Runs the system control against a simulated bus and checks which callbacks reach the listener,
 * in which order, and what the model holds afterwards. A test sets up devices with text commands
 * to the simulator, polls or resets through the control, then compares the recorded callbacks with
 * the simulator's own counters. Polls run on the test's thread, so their record is complete when
 * the call returns; where the line must change in the middle of a poll, the poll gets a thread of
 * its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Command.h"
#include "zorvel_sim/Simulator.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/RecordingListener.h"
#include "zorvel_system/States.h"
#include "zorvel_system/SystemControl.h"

using zorvel_system::EventCreator;
using zorvel_system::LineState;
using zorvel_system::LoopState;
using zorvel_system::SystemControl;
using zorvel_system::testing::Record;
using zorvel_system::testing::RecordingListener;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

namespace oldp = zorvel_protocol::oldp;

// Builds the same frame as SystemControl::resetDevice() does for the standard variant, for tests
// that need its bytes or a list of them. The check sum is updated last because setting the reset
// flag changes the command.
oldp::Command standardReset(int address) {
    oldp::Command command(static_cast<unsigned>(address));
    command.setReset(true);
    command.updateCrc();
    return command;
}

// The system control on the platform's serial port, opened on the simulator's pseudo-terminal:
// the whole road from the line to the listener, with the real time-outs.
class ControlOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The simulator must run first, since portPath() names the port the control opens. A fatal
        // failure here skips the test body, but TearDown() still runs.
        ASSERT_TRUE(sim.start(&error)) << error;
        ASSERT_TRUE(control.connect(sim.portPath())) << sim.portPath();
        control.setListener(&listener);
    }

    void TearDown() override {
        control.disconnect();
        sim.stop();
    }

    void line(const std::string& command) {
        const auto reply = sim.execute(command);
        // A fatal assertion leaves just this helper: a refused command fails the test, yet the
        // test goes on with its next line.
        ASSERT_TRUE(reply.ok) << command << ": " << reply.text;
    }

    // One poll; the callbacks it raised.
    Names poll(int address) {
        listener.clear();
        control.query(address);
        return listener.callbacks();
    }

    // Polls a device the model does not know yet until its answer gets through (a loaded
    // machine may miss the answer window; a missed answer of an absent device changes nothing).
    Names pollUntilHeard(int address) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const Names names = poll(address);
            // A poll that gets no answer from an absent device records onCurrentAddress alone, so
            // a second name means the device was heard. A known device with nothing new also gives
            // one name and would use up all 20 attempts.
            if (names.size() > 1) {
                return names;
            }
        }
        return {};
    }

    // Sends a reset until the device's confirmation gets through; the callbacks of that one.
    Names resetUntilConfirmed(int address) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            listener.clear();
            control.resetDevice(address);
            const std::vector<Record> r = listener.records();
            // send() reports the command before a device it found, so the first record is the one
            // that carries the confirmation.
            if (!r.empty() && r[0].confirmed) {
                return listener.callbacks();
            }
        }
        return {};
    }

    uint64_t queries(int address) const { return sim.counters().queries[address]; }

    // Members are destroyed in reverse order, the listener before the control that still points to
    // it. A thread that polls must therefore be joined before the test ends.
    zorvel_sim::Simulator sim;
    SystemControl control;
    RecordingListener listener;
};

TEST_F(ControlOnSimulator, AFirstAnswerInAlarmIsReportedInTheFixedOrder) {
    line("add 3 type=control loop1=fire line4=triggered tamper=yes");
    EXPECT_EQ(pollUntilHeard(3), (Names{"onCurrentAddress", "onDeviceFound", "onDeviceType",
                                        "onTamper", "onLoopChanged", "onLineChanged"}));
    // Each attempt clears the list first, so these six records belong to the one poll that was
    // heard.
    const std::vector<Record> r = listener.records();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].address, 3);
    EXPECT_EQ(r[2].text, "Тип прибора - управления");
    EXPECT_EQ(r[4].text, "Шлейф 1 - пожар");
    EXPECT_EQ(r[5].text, "Линия сигнализации 4 - сработала");
    EXPECT_TRUE(control.isPresent(3));
    EXPECT_EQ(control.device(3).loop1().state(), static_cast<int>(LoopState::Fire));
    EXPECT_EQ(control.device(3).line4().state(), static_cast<int>(LineState::Triggered));

    // Unchanged on the next poll: nothing to report.
    EXPECT_EQ(poll(3), Names{"onCurrentAddress"});
}

TEST_F(ControlOnSimulator, APresentDeviceThatAnswersOnTheThirdAttemptIsNotLost) {
    line("add 5");
    ASSERT_EQ(pollUntilHeard(5), (Names{"onCurrentAddress", "onDeviceFound", "onDeviceType"}));
    line("silent 5");
    const uint64_t before = queries(5);
    listener.clear();
    // query() does not return until its repeats are over, so it runs on a second thread while this
    // one changes the simulator.
    std::thread poller([&] { control.query(5); });
    // Two queries have gone unanswered by now: the first and one repeat. The device is allowed to
    // speak again while the control is still repeating.
    ASSERT_TRUE(sim.waitForQueries(5, before + 2, 10s));
    line("answer 5");
    poller.join();

    // The model is updated once, with the last answer of the repeats, so the silent attempts leave
    // no onDeviceLost.
    EXPECT_EQ(listener.callbacks(), Names{"onCurrentAddress"});
    // At least three, not exactly: more repeats may go out before the simulator has carried out
    // the command.
    EXPECT_GE(queries(5), before + 3);
    EXPECT_TRUE(control.isPresent(5));
}

TEST_F(ControlOnSimulator, APresentDeviceThatStaysSilentIsAskedThirtyTimesThenLost) {
    line("add 5");
    ASSERT_FALSE(pollUntilHeard(5).empty());
    line("silent 5");
    const uint64_t before = queries(5);
    EXPECT_EQ(poll(5), (Names{"onCurrentAddress", "onDeviceLost"}));
    // One first query plus the repeats numbered 1 to 29 make 30.
    EXPECT_EQ(queries(5), before + 30);
    EXPECT_FALSE(control.isPresent(5));

    // Absent now: asked once, and nothing more is said.
    EXPECT_EQ(poll(5), Names{"onCurrentAddress"});
    EXPECT_EQ(queries(5), before + 31);
}

TEST_F(ControlOnSimulator, WithoutRepeatsTheFirstSilenceLosesTheDevice) {
    // This switches off the repeats inside the control; pollUntilHeard() still makes its own
    // attempts by calling query() again.
    control.setQueryRepeat(false);
    line("add 5");
    ASSERT_FALSE(pollUntilHeard(5).empty());
    line("silent 5");
    const uint64_t before = queries(5);
    EXPECT_EQ(poll(5), (Names{"onCurrentAddress", "onDeviceLost"}));
    EXPECT_EQ(listener.records()[1].text, "Прибор не отвечает");
    EXPECT_EQ(queries(5), before + 1);
}

TEST_F(ControlOnSimulator, AConfirmedResetToAnAbsentAddressFindsTheDevice) {
    line("add 7");
    ASSERT_FALSE(control.isPresent(7));
    // The confirmed reset marks the device present in the model and then raises both events. No
    // answer has been read, so there is no onDeviceType yet.
    EXPECT_EQ(resetUntilConfirmed(7), (Names{"onCommand", "onDeviceFound"}));
    const std::vector<Record> r = listener.records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].text, "Отправка команды - OK");
    EXPECT_EQ(r[0].address, 7);
    EXPECT_TRUE(r[0].reset);
    EXPECT_EQ(r[1].text, "Обнаружен прибор");
    EXPECT_EQ(r[1].address, 7);
    EXPECT_TRUE(control.isPresent(7));
    EXPECT_EQ(control.device(7).loop1().state(), static_cast<int>(LoopState::Norm));
    EXPECT_EQ(control.device(7).line3().state(), static_cast<int>(LineState::Norm));
    // Not exactly one, because a reset whose confirmation was missed may have been applied as
    // well.
    EXPECT_GE(sim.counters().commandsApplied[7], 1u);

    // Found by the reset, not by an answer: the first answer brings the type, and no second
    // "found".
    Names next;
    for (int attempt = 0; attempt < 20 && next.size() < 2; ++attempt) {
        next = poll(7);
    }
    EXPECT_EQ(next, (Names{"onCurrentAddress", "onDeviceType"}));

    // A reset to a present device in alarm: the command alone, and the model back to norm.
    line("set 7 loop1=fire tamper=yes");
    // Waits until the model shows the alarm, without which the return to norm below would prove
    // nothing. Fire and tamper are set by one simulator command, so tamper stands for both.
    for (int attempt = 0; attempt < 20 && !control.device(7).tamper(); ++attempt) {
        poll(7);
    }
    ASSERT_EQ(control.device(7).loop1().state(), static_cast<int>(LoopState::Fire));
    // The device is already present, so send() reports no find. The model's own reset takes no
    // EventCreator and raises no events for the loop or the tamper.
    EXPECT_EQ(resetUntilConfirmed(7), Names{"onCommand"});
    EXPECT_EQ(control.device(7).loop1().state(), static_cast<int>(LoopState::Norm));
    EXPECT_FALSE(control.device(7).tamper());
    EXPECT_TRUE(control.isPresent(7));
}

TEST_F(ControlOnSimulator, AnUnconfirmedCommandIsLoggedWithoutOkAndChangesNothing) {
    control.setPrintCommands(true);
    const oldp::Command reset = standardReset(20);
    // No device was added at address 20, so nothing confirms the command, and send() does not
    // repeat it.
    control.sendCommand(reset);
    const std::vector<Record> r = listener.records();
    ASSERT_EQ(listener.callbacks(), Names{"onCommand"});
    // With command printing on, the text carries the frame's bytes; the " - OK" of a confirmed
    // command is missing.
    EXPECT_EQ(r[0].text, "Отправка команды (" + EventCreator::bytesText(reset.words) + ")");
    EXPECT_FALSE(r[0].confirmed);
    EXPECT_TRUE(r[0].reset);
    EXPECT_FALSE(control.isPresent(20));
}

TEST_F(ControlOnSimulator, PrintedAnswersComeBeforeWhatTheyMean) {
    control.setPrintAnswers(true);
    line("add 5 mode=on-change");
    EXPECT_EQ(pollUntilHeard(5),
              (Names{"onCurrentAddress", "onAnswer", "onDeviceFound", "onDeviceType"}));
    // The last two bytes are the check sum, low byte first: 8D 00 stands for 0x008D. The " - 70"
    // is added when the answer was confirmed and crc16() over the whole frame gives 0.
    EXPECT_EQ(listener.records()[1].text, "Ответ: 02 00 00 3C 01 8D 00 - 70");
    EXPECT_EQ(listener.records()[1].address, 5);

    // Acknowledged and unchanged: the device answers with its status byte alone, which is
    // neither printed nor a change.
    const uint64_t answers = sim.counters().answers[5];
    EXPECT_EQ(poll(5), Names{"onCurrentAddress"});
    EXPECT_GT(sim.counters().answers[5], answers);

    // A corrupted answer: printed as it came, not acknowledged, then the check-sum report.
    line("set 5 mode=full");
    line("crc 5 1");
    EXPECT_EQ(poll(5), (Names{"onCurrentAddress", "onAnswer", "onCrcError"}));
    // The final byte is FF instead of 00, so the check sum no longer fits and " - 70" is left out.
    EXPECT_EQ(listener.records()[1].text, "Ответ: 02 00 00 3C 01 8D FF");
    EXPECT_EQ(listener.records()[2].text, "Ошибки связи");
}

TEST_F(ControlOnSimulator, AnExtendedAnswerWithABadCheckSumIsNotShownAsAcknowledged) {
    // Without the extended variant, query(100) would return before raising any callback, as the
    // standard one ends at address 63.
    control.setNewProtocol(true);
    control.setPrintAnswers(true);
    line("add 100");
    ASSERT_EQ(pollUntilHeard(100),
              (Names{"onCurrentAddress", "onAnswer", "onDeviceFound", "onDeviceType"}));
    // The suffix is five characters long, spaces included.
    EXPECT_EQ(listener.records()[1].text.substr(listener.records()[1].text.size() - 5), " - 70");

    line("crc 100 1");
    EXPECT_EQ(poll(100), (Names{"onCurrentAddress", "onAnswer", "onCrcError"}));
    const std::string text = listener.records()[1].text;
    EXPECT_EQ(text.find(" - 70"), std::string::npos) << text;
    // The bad frame was acknowledged with 0x00, which the simulator counts as a nack, so the
    // missing " - 70" is not due to a missing reply.
    EXPECT_EQ(sim.counters().nacks[100], 1u);
}

TEST_F(ControlOnSimulator, AWrongProtocolFromAnAbsentDeviceFindsItThenReportsTheMismatchOnce) {
    line("add 9 variant=extended");
    // The control starts in the standard variant. The mismatch reaches query() as an exception,
    // and System::wrongProtocol() records it in place of a normal update.
    EXPECT_EQ(pollUntilHeard(9), (Names{"onCurrentAddress", "onDeviceFound", "onWrongProtocol"}));
    EXPECT_EQ(listener.records()[2].text,
              "Несоответствие протокола (прибор использует расширенный протокол)");
    EXPECT_GE(sim.counters().acks[9], 1u);
    EXPECT_EQ(poll(9), Names{"onCurrentAddress"});
    EXPECT_TRUE(control.isPresent(9));

    // The opposite case: the control polls in the extended variant and device 10 is a standard
    // one, so the text names the other protocol.
    control.setNewProtocol(true);
    line("add 10");
    EXPECT_EQ(pollUntilHeard(10), (Names{"onCurrentAddress", "onDeviceFound", "onWrongProtocol"}));
    EXPECT_EQ(listener.records()[2].text,
              "Несоответствие протокола (прибор использует стандартный протокол)");
}

TEST_F(ControlOnSimulator, AnUnpluggedConverterIsOneDisconnectPerPollCommandOrListAndNothingElse) {
    line("add 5");
    ASSERT_FALSE(pollUntilHeard(5).empty());
    line("silent 5");
    const uint64_t before = queries(5);
    listener.clear();
    std::thread poller([&] { control.query(5); });
    // Waiting for the second query puts the unplugging inside the repeats, not before the poll
    // starts.
    ASSERT_TRUE(sim.waitForQueries(5, before + 2, 10s));
    line("unplug");
    poller.join();

    EXPECT_EQ(listener.callbacks(), (Names{"onCurrentAddress", "onDisconnect"}));
    EXPECT_EQ(listener.records()[1].text, "Нет связи с преобразователем USB-RS485");
    // The exception leaves the poll before the model is updated: a lost converter says nothing
    // about the device, which stays present.
    EXPECT_TRUE(control.isPresent(5));

    EXPECT_EQ(poll(5), (Names{"onCurrentAddress", "onDisconnect"}));
    listener.clear();
    control.resetDevice(5);
    // send() returns as soon as the loss is reported, so no onCommand follows.
    EXPECT_EQ(listener.callbacks(), Names{"onDisconnect"});
    listener.clear();
    // A list stops at the loss: its second command never tries the dead port.
    control.sendCommands(std::vector<oldp::Command>{standardReset(1), standardReset(2)});
    EXPECT_EQ(listener.callbacks(), Names{"onDisconnect"});
    EXPECT_TRUE(control.isPresent(5));
}

// Starts a poll from another thread at the first command it hears, and gives that poll time
// to reach the control before the callback returns.
class InterruptingListener : public RecordingListener {
public:
    explicit InterruptingListener(SystemControl& c) : control(c) {}
    ~InterruptingListener() override {
        // Destroying a joinable std::thread ends the program, so a test that stops early is
        // covered here. The base class still exists at this point and can record the poll's last
        // callbacks.
        if (poller.joinable()) {
            poller.join();
        }
    }
    void onCommand(const zorvel_system::CommandEvent& e) override {
        RecordingListener::onCommand(e);
        if (!poller.joinable()) {
            // The callback runs with the control's mutex held. A direct query() would lock it a
            // second time on the same thread, while the new thread just waits its turn. The
            // joinable check keeps this to one poll.
            poller = std::thread([this] { control.query(30); });
            // Without the pause the list could be finished before the new thread asks for the
            // mutex, and the test would pass without any contest for the bus.
            std::this_thread::sleep_for(50ms);
        }
    }

    SystemControl& control;
    std::thread poller;
};

TEST_F(ControlOnSimulator, NoPollComesBetweenTheCommandsOfAList) {
    InterruptingListener interrupting(control);
    control.setListener(&interrupting);
    control.sendCommands(
        std::vector<oldp::Command>{standardReset(1), standardReset(2), standardReset(3)});
    // The poll gets the mutex after the list, so its callback is sure to be recorded only once the
    // thread has ended.
    interrupting.poller.join();

    const Names names = interrupting.callbacks();
    const auto poll = std::find(names.begin(), names.end(), "onCurrentAddress");
    ASSERT_NE(poll, names.end());
    // All three commands must come before the poll's first callback; if the mutex were released
    // between commands, the count could be 1 or 2. Unconfirmed commands do not end the list, so no
    // devices are needed.
    EXPECT_EQ(std::count(names.begin(), poll, "onCommand"), 3) << ::testing::PrintToString(names);
    // The local listener is destroyed before the fixture, so the control must stop pointing to it
    // first.
    control.setListener(&listener);
}

}  // namespace
