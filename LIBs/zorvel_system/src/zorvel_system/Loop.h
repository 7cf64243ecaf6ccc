#pragma once

#include <string>

namespace zorvel_system {

class EventCreator;

// One of a device's two alarm loops (numbers 1 and 2), holding a LoopState code.
class Loop {
public:
    Loop(int number, int state);
    Loop(const Loop&) = default;
    Loop& operator=(const Loop&) = default;
    virtual ~Loop();

    int number() const { return number_; }
    int state() const { return state_; }

    // Unknown means the answer carried no state bit for the loop: the last known state stays.
    void setState(int state, EventCreator& creator);

    static std::string stateText(unsigned code);

private:
    int number_;
    int state_;
};

}  // namespace zorvel_system
