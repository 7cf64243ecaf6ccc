#pragma once

#include <cstdint>

#include "rs485/OneByteFrame.h"

namespace zorvel_protocol {

// The one-character acknowledgement, in both directions on the bus.
class Confirmation : public rs485::OneByteFrame {
public:
    static constexpr uint8_t ANSWER_ACK = 0x70;   // from us: the answer arrived whole
    static constexpr uint8_t COMMAND_ACK = 0x50;  // from a device: the command was accepted
    // From us, after a full-length answer whose check sum failed (plain transaction only).
    static constexpr uint8_t ANSWER_CRC_ERROR = 0x00;

    explicit Confirmation(uint8_t value) : rs485::OneByteFrame(value) {}
    ~Confirmation() override;

    bool isAccepted() const;
};

}  // namespace zorvel_protocol
