#pragma once

#include <cstdint>
#include <string>

#include "zorvel_sim/States.h"

namespace zorvel_sim {

// Everything one simulated device can put into an answer, what commands left behind, and the faults
// still pending for its next answers.
struct DeviceState {
    int address = 0;
    Variant variant = Variant::Standard;
    DeviceType type = DeviceType::Floor;
    // The three unnamed bits of the standard type byte (bits 4, 5 and 7).
    bool typeBit4 = false;
    bool typeBit5 = false;
    bool typeBit7 = false;
    LoopState loop1 = LoopState::Norm;
    LoopState loop2 = LoopState::Norm;
    LineState line3 = LineState::Norm;
    LineState line4 = LineState::Norm;
    bool tamper = false;
    bool outputsFailure = false;
    bool badSupply = false;
    bool resetReceived = false;
    AnswerMode mode = AnswerMode::Full;
    bool silent = false;

    // Left behind by commands: the extended command's outputs (bit n-1 = output n), group commands
    // and alarm cancel; the standard command's fire, equipment and outputs requests.
    uint8_t outputs = 0;
    uint8_t groupCommands = 0;
    bool alarmCancelled = false;
    bool fireRequested = false;
    bool equipmentRequested = false;
    bool outputsRequested = false;

    // Faults for the coming answers.
    int badCrcAnswers = 0;
    int cutAfter = -1;  // the next answer is cut after this many bytes; -1 none
    int noiseBefore = 0;

    // A device in norm, of the standard variant below 64 and of the extended one above.
    static DeviceState make(int address);

    // Applies one `key=value` setting of the line commands; returns an error text, empty on
    // success.
    std::string set(const std::string& key, const std::string& value);

    // Empty when the state can be encoded, otherwise why not.
    std::string validate() const;

    // One line, `address key=value ...`, that `set` accepts back.
    std::string describe() const;
};

}  // namespace zorvel_sim
