#pragma once

#include <string>

namespace zorvel_system {

class EventCreator;

// One of a device's two signal lines, numbered 3 and 4 after the loops; holds a LineState code.
class SignalLine {
public:
    SignalLine(int number, int state);
    SignalLine(const SignalLine&) = default;
    SignalLine& operator=(const SignalLine&) = default;
    virtual ~SignalLine();

    int number() const { return number_; }
    int state() const { return state_; }

    // Unknown means the answer carried no state bit for the line: the last known state stays.
    void setState(int state, EventCreator& creator);

    static std::string stateText(unsigned code);

private:
    int number_;
    int state_;
};

}  // namespace zorvel_system
