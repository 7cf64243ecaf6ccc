/*
 * Turns the result of each poll into changes of what is known about one device and reports them
 * through the EventCreator. update() first sorts out polls that carry no usable answer, then marks
 * an absent device as found, and then compares type, latches, loops and lines. The order matters,
 * because found() and a received reset put the state back to norm before the new answer is
 * compared with it.
 */
#include "zorvel_system/Device.h"

#include "zorvel_system/EventCreator.h"
#include "zorvel_system/States.h"

namespace zorvel_system {

namespace {

constexpr int kLoopUnknown = static_cast<int>(LoopState::Unknown);
constexpr int kLoopNorm = static_cast<int>(LoopState::Norm);
constexpr int kLineUnknown = static_cast<int>(LineState::Unknown);
constexpr int kLineNorm = static_cast<int>(LineState::Norm);

}  // namespace

Device::Device()
    : loop1_(1, kLoopUnknown),
      loop2_(2, kLoopUnknown),
      line3_(3, kLineUnknown),
      line4_(4, kLineUnknown) {}

// Written by hand because std::atomic cannot be copied. A new field must be added here and in
// operator=, or copies lose it.
Device::Device(const Device& other)
    : present_(other.present_.load()),
      wrongProtocolReported_(other.wrongProtocolReported_),
      resetReceived_(other.resetReceived_.load()),
      tamper_(other.tamper_),
      outsFailure_(other.outsFailure_),
      badPower_(other.badPower_),
      loop1_(other.loop1_),
      loop2_(other.loop2_),
      line3_(other.line3_),
      line4_(other.line4_),
      type_(other.type_) {}

Device& Device::operator=(const Device& other) {
    present_.store(other.present_.load());
    wrongProtocolReported_ = other.wrongProtocolReported_;
    resetReceived_.store(other.resetReceived_.load());
    tamper_ = other.tamper_;
    outsFailure_ = other.outsFailure_;
    badPower_ = other.badPower_;
    loop1_ = other.loop1_;
    loop2_ = other.loop2_;
    line3_ = other.line3_;
    line4_ = other.line4_;
    type_ = other.type_;
    return *this;
}

Device::~Device() = default;

void Device::update(const StateChangeInfo& info, EventCreator& creator) {
    if (present() && info.noAnswer) {
        clear();
        creator.deviceLost();
        return;
    }
    // A silent address that was already absent changes nothing, and an answer of the wrong size is
    // dropped without a report.
    if (info.noAnswer || info.badSize) {
        return;
    }
    if (info.crcError) {
        // A corrupted answer finds nobody; after a protocol mismatch every answer fails the
        // check, which is already reported once.
        if (present() && !wrongProtocolReported_) {
            creator.crcError();
        }
        return;
    }
    // Reached with an intact answer only, so noise cannot make a device appear.
    if (!present()) {
        found(creator);
    }
    type_.update(info.type, creator);
    if (info.resetReceived) {
        // Not latched: the device repeats the bit until it has been acknowledged, and each
        // repetition clears the latches again so that what it still reports is heard.
        wrongProtocolReported_ = false;
        tamper_ = false;
        outsFailure_ = false;
        badPower_ = false;
        setStates(kLoopNorm, kLineNorm);
        resetReceived_.store(true);
        creator.deviceReset();
    }
    // A latch stays set when the bit goes back to 0: tamper read as 1, 0, 1 in three polls is
    // reported once, unless a reset comes between.
    if (!tamper_ && info.tamper) {
        tamper_ = true;
        creator.tamper();
    }
    if (!outsFailure_ && info.outsFailure) {
        outsFailure_ = true;
        creator.outsFailure();
    }
    if (!badPower_ && info.badPower) {
        badPower_ = true;
        creator.badPower();
    }
    loop1_.setState(info.loop1, creator);
    loop2_.setState(info.loop2, creator);
    line3_.setState(info.line3, creator);
    line4_.setState(info.line4, creator);
}

void Device::wrongProtocol(bool extendedUsed, EventCreator& creator) {
    if (!present()) {
        found(creator);
    }
    // Checked after found(), which clears the flag. Once set, it also keeps update() from
    // reporting check sum errors.
    if (!wrongProtocolReported_) {
        wrongProtocolReported_ = true;
        creator.wrongProtocol(extendedUsed);
    }
}

void Device::clear() {
    // badPower stays: it is cleared when the device is found again, before anyone reads it.
    present_.store(false);
    wrongProtocolReported_ = false;
    resetReceived_.store(false);
    tamper_ = false;
    outsFailure_ = false;
    setStates(kLoopUnknown, kLineUnknown);
    // Back to code 0, so a device found later has its type reported again unless it decodes to the
    // default.
    type_ = DeviceType();
}

// Leaves present_ and type_ alone: the device is still there and of the same type.
void Device::reset() {
    wrongProtocolReported_ = false;
    resetReceived_.store(false);
    tamper_ = false;
    outsFailure_ = false;
    badPower_ = false;
    setStates(kLoopNorm, kLineNorm);
}

void Device::found(EventCreator& creator) {
    present_.store(true);
    wrongProtocolReported_ = false;
    resetReceived_.store(false);
    tamper_ = false;
    outsFailure_ = false;
    badPower_ = false;
    setStates(kLoopNorm, kLineNorm);
    creator.deviceFound();
}

// Replaces the objects instead of calling their setState(), which would need a creator and could
// report.
void Device::setStates(int loopState, int lineState) {
    loop1_ = Loop(1, loopState);
    loop2_ = Loop(2, loopState);
    line3_ = SignalLine(3, lineState);
    line4_ = SignalLine(4, lineState);
}

}  // namespace zorvel_system
