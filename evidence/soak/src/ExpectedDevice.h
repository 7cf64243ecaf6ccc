#pragma once

#include <string>
#include <vector>

#include "zorvel_sim/DeviceState.h"

namespace soak {

// What the monitor knows about one address, kept by the rules of its model, and the log texts it
// must write for each poll or command. An oracle of its own: it shares no code with the monitor,
// so a fault there cannot hide behind the same fault here.
class ExpectedDevice {
public:
    // A good answer carrying `device` (of either variant), to a monitor polling in the extended
    // variant or not.
    std::vector<std::string> answer(const zorvel_sim::DeviceState& device, bool extendedPolling);
    // A full-size answer of the polled variant with a wrong check sum.
    std::vector<std::string> badCrc();
    // No answer at all, after every repeat.
    std::vector<std::string> noAnswer();
    // A reset command of the monitor, confirmed by the device or not.
    std::vector<std::string> resetCommand(bool confirmed);

    bool present() const { return present_; }
    static std::string loopText(int state);
    static std::string lineText(int state);
    bool wrongProtocolReported() const { return wrongProtocolReported_; }

private:
    void setStates(int loop, int line);
    void found(std::vector<std::string>& texts);

    bool present_ = false;
    bool wrongProtocolReported_ = false;
    bool tamper_ = false;
    bool outsFailure_ = false;
    bool badPower_ = false;
    int loops_[2] = {0, 0};
    int lines_[2] = {0, 0};
    int type_ = 0;
    int typeFlags_ = 0;  // standard bits 4, 5 and 7 as bits 0, 1 and 2
};

}  // namespace soak
