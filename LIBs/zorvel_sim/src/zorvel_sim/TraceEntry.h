#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvel_sim {

// One line of the simulator's trace: a character received, something sent, or a note on what the
// simulator did (a command applied, a scenario step, an unplug).
struct TraceEntry {
    enum class Kind { Received, Answer, StatusAnswer, Reply, Noise, Note };

    double timeMs = 0;  // since the simulator started
    Kind kind = Kind::Note;
    int address = -1;            // the device concerned, -1 when none
    std::vector<uint8_t> bytes;  // one byte for Received
    bool ninthBit = false;       // Received: the ninth bit as the simulator took it
    std::string text;            // Received: what the character was taken for; Note: the note

    bool sent() const {
        return kind == Kind::Answer || kind == Kind::StatusAnswer || kind == Kind::Reply ||
               kind == Kind::Noise;
    }

    // `   12.345 rx 05 mark query 5`, `   12.401 tx answer 5: 01 02 ...`, `   13.000 -- note`.
    std::string format() const;
};

}  // namespace zorvel_sim
