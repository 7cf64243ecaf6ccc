/*
 * Feeds hand-built poll results through one Device and checks two outcomes: the callbacks a
 * RecordingListener received, in order, and the state the Device holds afterwards. Each result
 * travels from a StateChangeInfo into the Device, which reports through an EventCreator and the
 * SystemControl to the listener. The Device lives for a whole test, so every expectation depends
 * on the polls before it. The last test drives the same reports through System, which picks the
 * device by address.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rs485/FakeSerialPort.h"
#include "zorvel_system/Device.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/RecordingListener.h"
#include "zorvel_system/States.h"
#include "zorvel_system/System.h"
#include "zorvel_system/SystemControl.h"

using zorvel_system::Device;
using zorvel_system::EventCreator;
using zorvel_system::LineState;
using zorvel_system::LoopState;
using zorvel_system::StateChangeInfo;
using zorvel_system::System;
using zorvel_system::SystemControl;
using zorvel_system::testing::Record;
using zorvel_system::testing::RecordingListener;
using Names = std::vector<std::string>;

namespace {

// The Device is never told its address; it goes to the EventCreator, and the records must come
// back carrying it.
constexpr int kAddress = 12;

// Snapshots, records and the state() getters hold plain numbers, so the enums are converted before
// they are stored or compared. Separate overloads for loops and lines keep the kind of state
// visible at each use.
int code(LoopState s) {
    return static_cast<int>(s);
}
int code(LineState s) {
    return static_cast<int>(s);
}

// A default snapshot counts as no answer, so the other builders start from it and clear flags.
StateChangeInfo silence() {
    return StateChangeInfo();
}

// A complete answer with everything normal and no type.
StateChangeInfo good() {
    StateChangeInfo info;
    // Both flags must be cleared, or the snapshot would be taken as silence or as an incomplete
    // answer and its states would be ignored.
    info.noAnswer = false;
    info.badSize = false;
    info.loop1 = info.loop2 = code(LoopState::Norm);
    info.line3 = info.line4 = code(LineState::Norm);
    return info;
}

// Something was received, so this is not silence, but badSize keeps its default and the states are
// not to be used.
StateChangeInfo statusOnly() {
    StateChangeInfo info;
    info.noAnswer = false;
    return info;
}

// The size is right and only the check sum fails, which separates this case from statusOnly().
StateChangeInfo badCrc() {
    StateChangeInfo info;
    info.noAnswer = false;
    info.badSize = false;
    info.crcError = true;
    return info;
}

// The model against a control that never touches its port: only the listener matters here.
struct DeviceFixture : ::testing::Test {
    // The control owns the port and is never connected. The listener is registered in the
    // constructor body, when all members already exist.
    DeviceFixture() : control(std::make_unique<rs485::testing::FakeSerialPort>()) {
        control.setListener(&listener);
    }

    // One poll's worth of reports, as the control would run it.
    Names poll(const StateChangeInfo& info) {
        // Clearing first makes the returned names belong to this update alone, while the device
        // keeps what earlier polls left in it.
        listener.clear();
        EventCreator creator(control, kAddress);
        device.update(info, creator);
        return listener.callbacks();
    }

    // The other way into the device: a mismatch report instead of a decoded answer. True means the
    // device uses the extended protocol, false the standard one.
    Names wrongProtocol(bool extendedUsed) {
        listener.clear();
        EventCreator creator(control, kAddress);
        device.wrongProtocol(extendedUsed, creator);
        return listener.callbacks();
    }

    SystemControl control;
    RecordingListener listener;
    // Starts absent, with no poll behind it.
    Device device;
};

TEST_F(DeviceFixture, FirstGoodAnswerReportsEverythingInTheFixedOrder) {
    // Everything that can be reported is set to a reportable value, so a missing or misplaced
    // callback shows up in the list.
    StateChangeInfo info = good();
    info.type.setType(1);
    info.resetReceived = true;
    info.tamper = true;
    info.outsFailure = true;
    info.badPower = true;
    info.loop1 = code(LoopState::Fire);
    info.loop2 = code(LoopState::Break);
    info.line3 = code(LineState::Triggered);
    info.line4 = code(LineState::Fault);

    EXPECT_EQ(poll(info), (Names{"onDeviceFound", "onDeviceType", "onDeviceReset", "onTamper",
                                 "onOutsFailure", "onBadPower", "onLoopChanged", "onLoopChanged",
                                 "onLineChanged", "onLineChanged"}));

    // The indexes follow the callback order above: r[6] and r[7] are the loops, r[8] and r[9] the
    // lines.
    const std::vector<Record> r = listener.records();
    EXPECT_EQ(r[0].text, "Обнаружен прибор");
    EXPECT_EQ(r[1].text, "Тип прибора - этажный");
    EXPECT_EQ(r[2].text, "Получен сброс от прибора");
    EXPECT_EQ(r[3].text, "Тампер");
    EXPECT_EQ(r[4].text, "Неисправность выходов с контролем");
    EXPECT_EQ(r[5].text, "Плохое напряжение питания");
    EXPECT_EQ(r[6].text, "Шлейф 1 - пожар");
    EXPECT_EQ(r[7].text, "Шлейф 2 - обрыв");
    EXPECT_EQ(r[8].text, "Линия сигнализации 3 - сработала");
    EXPECT_EQ(r[9].text, "Линия сигнализации 4 - неисправность");
    // Both loops share one callback, as do both lines, so the number tells them apart: 1 and 2 for
    // loops, 3 and 4 for lines.
    EXPECT_EQ(r[6].number, 1);
    EXPECT_EQ(r[6].state, code(LoopState::Fire));
    EXPECT_EQ(r[9].number, 4);
    EXPECT_EQ(r[9].state, code(LineState::Fault));
    for (const Record& e : r) {
        EXPECT_EQ(e.address, kAddress) << e.callback;
        // All reports made through one EventCreator must share one time, as they describe a single
        // poll.
        EXPECT_EQ(e.time, r[0].time) << e.callback;
    }

    EXPECT_TRUE(device.present());
    EXPECT_TRUE(device.resetReceived());
    EXPECT_TRUE(device.tamper() && device.outsFailure() && device.badPower());
    EXPECT_EQ(device.loop1().state(), code(LoopState::Fire));
    EXPECT_EQ(device.line4().state(), code(LineState::Fault));
}

TEST_F(DeviceFixture, ANormalDeviceWithoutTypeIsOnlyFound) {
    // Finding a device puts its loops and lines at Norm, so a first answer of Norm is no change
    // and brings no report of its own.
    EXPECT_EQ(poll(good()), Names{"onDeviceFound"});
    EXPECT_EQ(device.loop1().state(), code(LoopState::Norm));
    EXPECT_EQ(device.line3().state(), code(LineState::Norm));
    EXPECT_EQ(poll(good()), Names{});
}

TEST_F(DeviceFixture, FoundWithUnknownStatesShowsThemAsNorm) {
    StateChangeInfo info = good();
    info.loop2 = code(LoopState::Unknown);
    info.line4 = code(LineState::Unknown);
    EXPECT_EQ(poll(info), Names{"onDeviceFound"});
    // The Norm comes from the finding itself; an unknown state in the answer then leaves it alone.
    EXPECT_EQ(device.loop2().state(), code(LoopState::Norm));
    EXPECT_EQ(device.line4().state(), code(LineState::Norm));
}

TEST_F(DeviceFixture, ALostDeviceIsReportedOnceAndForgotten) {
    StateChangeInfo info = good();
    info.type.setType(6);
    info.tamper = true;
    info.loop1 = code(LoopState::Fire);
    poll(info);

    EXPECT_EQ(poll(silence()), Names{"onDeviceLost"});
    EXPECT_EQ(listener.records()[0].text, "Прибор не отвечает");
    EXPECT_FALSE(device.present());
    EXPECT_FALSE(device.tamper());
    // Loss leaves Unknown rather than Norm, unlike a reset, and the type is dropped too. That is
    // why the same answer reports all of it again below.
    EXPECT_EQ(device.loop1().state(), code(LoopState::Unknown));
    EXPECT_EQ(device.line3().state(), code(LineState::Unknown));
    EXPECT_EQ(device.type().type(), 0);

    EXPECT_EQ(poll(silence()), Names{});
    // Found again: the type, the tamper and the fire are news again.
    EXPECT_EQ(poll(info), (Names{"onDeviceFound", "onDeviceType", "onTamper", "onLoopChanged"}));
}

TEST_F(DeviceFixture, SilenceFromAnAbsentDeviceIsNothing) {
    EXPECT_EQ(poll(silence()), Names{});
    EXPECT_FALSE(device.present());
}

TEST_F(DeviceFixture, AStatusByteAloneIsIgnoredWhetherPresentOrNot) {
    EXPECT_EQ(poll(statusOnly()), Names{});
    EXPECT_FALSE(device.present());

    StateChangeInfo fire = good();
    fire.loop1 = code(LoopState::Fire);
    poll(fire);
    // The snapshot's own loop states are not Fire, so the Fire kept below shows that none of it
    // was applied.
    EXPECT_EQ(poll(statusOnly()), Names{});
    EXPECT_TRUE(device.present());
    EXPECT_EQ(device.loop1().state(), code(LoopState::Fire));
}

TEST_F(DeviceFixture, CheckSumErrors) {
    // absent: not found by a corrupted answer
    EXPECT_EQ(poll(badCrc()), Names{});
    EXPECT_FALSE(device.present());
    // present: reported on every poll, and nothing else changes
    StateChangeInfo fire = good();
    fire.loop1 = code(LoopState::Fire);
    poll(fire);
    // Unlike the tamper or supply flags this report is not latched, so the second corrupted answer
    // repeats it.
    EXPECT_EQ(poll(badCrc()), Names{"onCrcError"});
    EXPECT_EQ(listener.records()[0].text, "Ошибки связи");
    EXPECT_EQ(poll(badCrc()), Names{"onCrcError"});
    EXPECT_TRUE(device.present());
    EXPECT_EQ(device.loop1().state(), code(LoopState::Fire));
    // after a protocol mismatch: silent
    wrongProtocol(true);
    // The device is still present here; it is the reported mismatch that silences the error.
    EXPECT_EQ(poll(badCrc()), Names{});
}

TEST_F(DeviceFixture, LatchedFlagsAreReportedOnceUntilTheDeviceResets) {
    StateChangeInfo info = good();
    info.tamper = true;
    info.outsFailure = true;
    info.badPower = true;
    EXPECT_EQ(poll(info), (Names{"onDeviceFound", "onTamper", "onOutsFailure", "onBadPower"}));
    EXPECT_EQ(poll(info), Names{});
    // the flags going away are not news either
    EXPECT_EQ(poll(good()), Names{});
    // The latch outlives the answer without the flags, so their return is silent as well.
    EXPECT_EQ(poll(info), Names{});

    // a reset with the tamper bit still set: the reset, then the tamper again
    StateChangeInfo reset = good();
    reset.resetReceived = true;
    reset.tamper = true;
    EXPECT_EQ(poll(reset), (Names{"onDeviceReset", "onTamper"}));
    // The reset dropped all three latches, but this answer carries only the tamper bit, so the
    // other two stay down.
    EXPECT_FALSE(device.outsFailure());
    EXPECT_FALSE(device.badPower());
    // not latched: every answer with the bit repeats the report
    EXPECT_EQ(poll(reset), (Names{"onDeviceReset", "onTamper"}));
}

TEST_F(DeviceFixture, AResetBringsNonNormalStatesBackToNormAndReportsThemAgain) {
    StateChangeInfo fire = good();
    fire.loop2 = code(LoopState::Fire);
    fire.line3 = code(LineState::Triggered);
    poll(fire);
    StateChangeInfo reset = fire;
    reset.resetReceived = true;
    EXPECT_EQ(poll(reset), (Names{"onDeviceReset", "onLoopChanged", "onLineChanged"}));
    EXPECT_EQ(listener.records()[1].text, "Шлейф 2 - пожар");
    EXPECT_TRUE(device.resetReceived());
}

TEST_F(DeviceFixture, StatesAreReportedOnChangeOnlyAndUnknownKeepsTheLastState) {
    poll(good());
    StateChangeInfo fire = good();
    fire.loop1 = code(LoopState::Fire);
    EXPECT_EQ(poll(fire), Names{"onLoopChanged"});
    EXPECT_EQ(poll(fire), Names{});
    StateChangeInfo unknown = good();
    unknown.loop1 = code(LoopState::Unknown);
    unknown.line4 = code(LineState::Unknown);
    EXPECT_EQ(poll(unknown), Names{});
    EXPECT_EQ(device.loop1().state(), code(LoopState::Fire));
    EXPECT_EQ(poll(good()), Names{"onLoopChanged"});
    EXPECT_EQ(listener.records()[0].text, "Шлейф 1 - норма");
}

TEST_F(DeviceFixture, AChangeOfATypeFlagAloneIsATypeReport) {
    poll(good());
    StateChangeInfo flagged = good();
    flagged.type.setTypeBit4(true);
    // The type code stays 0, hence the "unknown" text below; the comparison must cover the flag
    // bits as well as the code.
    EXPECT_EQ(poll(flagged), Names{"onDeviceType"});
    EXPECT_EQ(listener.records()[0].text, "Тип прибора - неизвестный");
    EXPECT_EQ(poll(flagged), Names{});
    EXPECT_TRUE(device.type().typeBit4());
}

TEST_F(DeviceFixture, WrongProtocolFindsTheDeviceAndIsReportedOnce) {
    // A mismatch proves that something answered, so an absent device is found first.
    EXPECT_EQ(wrongProtocol(true), (Names{"onDeviceFound", "onWrongProtocol"}));
    EXPECT_EQ(listener.records()[1].text,
              "Несоответствие протокола (прибор использует расширенный протокол)");
    EXPECT_TRUE(device.present());
    EXPECT_TRUE(device.wrongProtocolReported());
    EXPECT_EQ(wrongProtocol(true), Names{});

    device.reset();
    // The reset cleared the mismatch latch but not the presence, so the report returns without
    // onDeviceFound.
    EXPECT_EQ(wrongProtocol(false), Names{"onWrongProtocol"});
    EXPECT_EQ(listener.records()[0].text,
              "Несоответствие протокола (прибор использует стандартный протокол)");
}

TEST_F(DeviceFixture, ResetAndClearReportNothing) {
    StateChangeInfo info = good();
    info.tamper = true;
    info.loop1 = code(LoopState::Fire);
    info.type.setType(2);
    poll(info);
    // The calls below go straight to the device and not through poll(), so its records must be
    // removed by hand.
    listener.clear();

    // A reset keeps presence and type and returns the states to Norm; clear() further down forgets
    // those two as well and leaves the states Unknown.
    device.reset();
    EXPECT_TRUE(device.present());
    EXPECT_FALSE(device.tamper());
    EXPECT_EQ(device.loop1().state(), code(LoopState::Norm));
    EXPECT_EQ(device.type().type(), 2);

    device.clear();
    EXPECT_FALSE(device.present());
    EXPECT_EQ(device.loop1().state(), code(LoopState::Unknown));
    EXPECT_EQ(device.line4().state(), code(LineState::Unknown));
    EXPECT_EQ(device.type().type(), 0);
    EXPECT_TRUE(listener.callbacks().empty());
}

TEST_F(DeviceFixture, CopiesCarryTheAtomicFlags) {
    StateChangeInfo info = good();
    info.resetReceived = true;
    poll(info);
    // Atomic members cannot be copied by default, so a flag left out of a hand-written copy would
    // be lost silently. Construction and assignment are separate paths, and both are checked.
    const Device copy(device);
    EXPECT_TRUE(copy.present());
    EXPECT_TRUE(copy.resetReceived());
    Device assigned;
    assigned = device;
    EXPECT_TRUE(assigned.present());
    EXPECT_TRUE(assigned.resetReceived());
}

TEST_F(DeviceFixture, SystemIgnoresAddressesOutsideItsDevices) {
    System system;
    EventCreator creator(control, 200);
    StateChangeInfo info = good();
    info.loop1 = code(LoopState::Fire);
    // The values just outside each end of 0 to 127, and one far beyond.
    for (int address : {-1, 128, 200}) {
        system.update(address, info, creator);
        system.wrongProtocol(address, true, creator);
        system.setPresent(address, true);
        // Reading a bad address must still give a device, absent and with state 0, even after
        // setPresent() on that address.
        EXPECT_FALSE(system.device(address).present());
        EXPECT_EQ(system.device(address).loop1().state(), 0);
    }
    EXPECT_TRUE(listener.callbacks().empty());
    // No real device may have taken the updates either, as would happen if 128 wrapped round to 0.
    for (int address = 0; address < System::kDeviceCount; ++address) {
        EXPECT_FALSE(system.device(address).present());
    }

    // The last valid address accepts the very update that was refused above.
    system.update(127, info, creator);
    EXPECT_TRUE(system.device(127).present());
    EXPECT_EQ(listener.callbacks(), (Names{"onDeviceFound", "onLoopChanged"}));
    system.resetDevice(127);
    EXPECT_EQ(system.device(127).loop1().state(), code(LoopState::Norm));
    system.clearAll();
    EXPECT_FALSE(system.device(127).present());
}

}  // namespace
