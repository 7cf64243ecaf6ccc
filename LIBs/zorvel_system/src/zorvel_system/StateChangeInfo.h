#pragma once

#include "zorvel_system/DeviceType.h"

namespace zorvel_protocol {
namespace newp {
class Answer;
}
namespace oldp {
class Answer;
}
}  // namespace zorvel_protocol

namespace zorvel_system {

// What one poll said about a device, decoded from the answer as read. Only an answer of the
// variant's full size with a correct check sum is decoded; the flags say why another was not.
class StateChangeInfo {
public:
    StateChangeInfo() = default;
    explicit StateChangeInfo(const zorvel_protocol::newp::Answer& answer);
    explicit StateChangeInfo(const zorvel_protocol::oldp::Answer& answer);
    StateChangeInfo(const StateChangeInfo&) = default;
    StateChangeInfo& operator=(const StateChangeInfo&) = default;
    virtual ~StateChangeInfo();

    bool noAnswer = true;
    bool badSize = true;
    bool crcError = false;
    bool resetReceived = false;
    bool tamper = false;  // the tamper switch is released
    bool outsFailure = false;
    bool badPower = false;
    int loop1 = 0;
    int loop2 = 0;
    int line3 = 0;
    int line4 = 0;
    DeviceType type;
};

// The state of loop 1 or 2 and of line 3 or 4, and the device type, of a complete answer of
// either variant. A number other than those of the loops or lines gives Unknown.
int decodeLoopState(const zorvel_protocol::newp::Answer& answer, int loop);
int decodeLoopState(const zorvel_protocol::oldp::Answer& answer, int loop);
int decodeLineState(const zorvel_protocol::newp::Answer& answer, int line);
int decodeLineState(const zorvel_protocol::oldp::Answer& answer, int line);
DeviceType decodeDeviceType(const zorvel_protocol::newp::Answer& answer);
DeviceType decodeDeviceType(const zorvel_protocol::oldp::Answer& answer);

}  // namespace zorvel_system
