#pragma once

#include <cstdint>
#include <vector>

#include "zorvel_sim/DeviceState.h"

namespace zorvel_sim {

// Builds the bytes a device puts on the line for a poll, from bit tables of its own.
class AnswerEncoder {
public:
    static constexpr int kStandardLength = 7;
    static constexpr int kExtendedLength = 10;

    // The full answer of the device's variant, check sum included (low byte first).
    static std::vector<uint8_t> full(const DeviceState& device);

    // The status byte alone: the first byte of the full answer with the long-answer bit clear.
    static uint8_t status(const DeviceState& device);
};

}  // namespace zorvel_sim
