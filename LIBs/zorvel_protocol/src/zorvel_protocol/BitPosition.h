#pragma once

#include <cstddef>

namespace zorvel_protocol {

// Where one meaning sits in an answer: byte index and bit index, both from 0.
struct BitPosition {
    std::size_t byte;
    unsigned bit;
};

constexpr bool operator==(BitPosition a, BitPosition b) {
    return a.byte == b.byte && a.bit == b.bit;
}

}  // namespace zorvel_protocol
