#pragma once

#include <atomic>

#include "zorvel_system/DeviceType.h"
#include "zorvel_system/Loop.h"
#include "zorvel_system/SignalLine.h"
#include "zorvel_system/StateChangeInfo.h"

namespace zorvel_system {

class EventCreator;

// What the monitor knows about the device at one bus address. Every change that the operator
// must hear of is reported through the poll's EventCreator, in a fixed order.
//
// `present` and `resetReceived` are read (and the latter cleared) by the polling loop without
// the control's mutex, so they are atomic; everything else is touched under that mutex only.
class Device {
public:
    Device();
    Device(const Device& other);
    Device& operator=(const Device& other);
    virtual ~Device();

    bool present() const { return present_.load(); }
    void setPresent(bool present) { present_.store(present); }
    bool resetReceived() const { return resetReceived_.load(); }
    void setResetReceived(bool received) { resetReceived_.store(received); }
    bool wrongProtocolReported() const { return wrongProtocolReported_; }

    // Latches: once reported, not reported again until a reset, a loss or a clear.
    bool tamper() const { return tamper_; }
    bool outsFailure() const { return outsFailure_; }
    bool badPower() const { return badPower_; }

    const Loop& loop1() const { return loop1_; }
    const Loop& loop2() const { return loop2_; }
    const SignalLine& line3() const { return line3_; }
    const SignalLine& line4() const { return line4_; }
    const DeviceType& type() const { return type_; }

    // Compares one poll's answer with what was known and reports each difference.
    void update(const StateChangeInfo& info, EventCreator& creator);
    // The device answered in the other protocol variant; `extendedUsed` names the device's.
    void wrongProtocol(bool extendedUsed, EventCreator& creator);
    // Back to "nothing known" without reports (the start of polling).
    void clear();
    // The device was reset: latches cleared and every loop and line normal, without reports.
    void reset();

private:
    void found(EventCreator& creator);
    void setStates(int loopState, int lineState);

    std::atomic<bool> present_{false};
    bool wrongProtocolReported_ = false;
    std::atomic<bool> resetReceived_{false};
    bool tamper_ = false;
    bool outsFailure_ = false;
    bool badPower_ = false;
    Loop loop1_;
    Loop loop2_;
    SignalLine line3_;
    SignalLine line4_;
    DeviceType type_;
};

}  // namespace zorvel_system
