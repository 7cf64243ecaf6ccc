#pragma once

#include <cstdint>

#include "rs485/OneByteFrame.h"

namespace zorvel_protocol {

// The poll query: one address character. An address the variant cannot reach polls address 0,
// which keeps the character below 0x80 so that no device takes it for a command.
template <typename Range>
class TQuery : public rs485::OneByteFrame {
public:
    static constexpr uint16_t ADDRESS_BIT = 0x100;

    explicit TQuery(unsigned address)
        : rs485::OneByteFrame(Range::contains(address) ? static_cast<uint8_t>(address) : 0) {
        words[0] |= ADDRESS_BIT;
    }
    ~TQuery() override = default;
};

}  // namespace zorvel_protocol
