#pragma once

#include <cstdint>

#include "rs485/AbstractFrame.h"

namespace zorvel_protocol::oldp {

// The standard command: address character 0x1C0 + address, one flag byte, check sum low byte
// first. Setters leave the check sum stale; updateCrc() completes the frame.
class Command : public rs485::AbstractFrame {
public:
    static constexpr unsigned LENGTH = 4;
    static constexpr unsigned MAX_ADDRESS = 63;
    static constexpr uint16_t ADDRESS_CHARACTER = 0x1C0;

    Command();
    explicit Command(unsigned address);
    ~Command() override;

    // An address above 63 selects address 0.
    void setAddress(unsigned address);
    unsigned address() const;

    void setReset(bool on);
    bool isReset() const;
    void setFire(bool on);
    void setEnableEquipment(bool on);
    void setEnableOutputs(bool on);
    // Any bit of the flag byte, for the ones that have no name; a bit above 7 is ignored.
    void setFlagBit(unsigned bit, bool on);

    void updateCrc();
    // Back to address 0 with no flags and no check sum.
    void clear();
};

}  // namespace zorvel_protocol::oldp
