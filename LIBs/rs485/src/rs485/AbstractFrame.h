#pragma once

#include <cstdint>
#include <vector>

namespace rs485 {

// A message on the bus: nine-bit words in transmission order. Bit 8 of a word is the
// ninth (address) bit; bits 9 to 15 are ignored on output.
class AbstractFrame {
public:
    AbstractFrame() = default;
    explicit AbstractFrame(std::vector<uint16_t> w) : words(std::move(w)) {}
    virtual ~AbstractFrame();

    std::vector<uint16_t> words;
};

}  // namespace rs485
