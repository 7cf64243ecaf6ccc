#pragma once

#include "rs485/AbstractFrame.h"

namespace rs485 {

// A frame of exactly one character, ninth bit 0 unless a derived frame sets it.
class OneByteFrame : public AbstractFrame {
public:
    explicit OneByteFrame(uint8_t b) : AbstractFrame({b}) {}
    ~OneByteFrame() override;
};

}  // namespace rs485
