#pragma once

#include <ctime>

#include "zorvel_system/DeviceEvent.h"

namespace zorvel_system {

// A new state of a loop (numbers 1 and 2) or a signal line (3 and 4); the text is composed
// from the number and the state.
class LoopLineEvent : public DeviceEvent {
public:
    LoopLineEvent();
    LoopLineEvent(int address, int number, int state);
    LoopLineEvent(std::time_t time, int address, int number, int state);
    LoopLineEvent(const LoopLineEvent&) = default;
    LoopLineEvent& operator=(const LoopLineEvent&) = default;
    ~LoopLineEvent() override;

    int number() const { return number_; }
    int state() const { return state_; }

private:
    int number_;
    int state_;
};

}  // namespace zorvel_system
