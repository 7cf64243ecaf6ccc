#pragma once

#include <cstdint>

#include "rs485/AbstractFrame.h"

namespace zorvel_protocol::newp {

// The extended command, 8 words: address character 0x180 + address, group commands, loop
// requests, cancel-alarm flag with the mirrored address, outputs on, outputs off, check sum low
// byte first. Devices accept the cancel-alarm and output requests only when word 3 repeats the
// address, so every setter that touches them keeps the mirror in step. Setters leave the
// check sum stale; updateCrc() completes the frame.
class Command : public rs485::AbstractFrame {
public:
    static constexpr unsigned LENGTH = 8;
    static constexpr unsigned MAX_ADDRESS = 127;
    static constexpr uint16_t ADDRESS_CHARACTER = 0x180;

    Command();
    explicit Command(unsigned address);
    ~Command() override;

    // An address above 127 selects address 0.
    void setAddress(unsigned address);
    unsigned address() const;

    void setReset(bool on);
    bool isReset() const;
    void setDisableAutomatic(bool on);
    // Group command i, 0 to 7; any other i is ignored.
    void setGroupCommand(unsigned i, bool on);
    void setLoop1Enable(bool on);
    void setLoop1Disable(bool on);
    void setLoop2Enable(bool on);
    void setLoop2Disable(bool on);
    // Output n, 1 to 8; any other n is ignored.
    void setOutputEnable(unsigned n, bool on);
    void setOutputDisable(unsigned n, bool on);

    void updateCrc();
    // Back to address 0 with no requests and no check sum.
    void clear();

private:
    void setBit(std::size_t word, unsigned bit, bool on);
    void updateMirror();
};

}  // namespace zorvel_protocol::newp
