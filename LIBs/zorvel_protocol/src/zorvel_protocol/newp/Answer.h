#pragma once

#include <array>

#include "zorvel_protocol/BitPosition.h"
#include "zorvel_protocol/TAnswer.h"

namespace zorvel_protocol::newp {

// The extended answer, 10 bytes: status with the type code, one loop byte each, the tamper,
// outputs and line byte, the supply byte, check sum. The decoder reads every meaning through
// the positions below and nowhere else.
class Answer : public TAnswer<10> {
public:
    struct LoopBits {
        BitPosition norm;
        BitPosition fault;
        BitPosition attention;
        BitPosition fire;
        BitPosition blocked;
        BitPosition switchingOn;
        BitPosition disabled;
        BitPosition triggered;
    };
    struct LineBits {
        BitPosition fault;
        BitPosition norm;
        BitPosition triggered;
    };

    static constexpr BitPosition LONG_ANSWER{0, 1};
    static constexpr BitPosition RESET_RECEIVED{0, 2};
    // The device type as a 3-bit number, least significant bit first.
    static constexpr std::array<BitPosition, 3> TYPE_CODE{{{0, 3}, {0, 4}, {0, 5}}};

    //                               norm    fault   attn    fire    block   swOn    dis     trig
    static constexpr LoopBits LOOP1{{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}};
    static constexpr LoopBits LOOP2{{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7}};

    static constexpr BitPosition TAMPER{4, 0};
    static constexpr BitPosition OUTPUTS_FAILURE{4, 1};
    //                               fault   norm    trig
    static constexpr LineBits LINE3{{4, 4}, {4, 2}, {4, 6}};
    static constexpr LineBits LINE4{{4, 5}, {4, 3}, {4, 7}};

    static constexpr BitPosition BAD_SUPPLY{6, 7};

    static constexpr std::size_t CRC_LOW_BYTE = 8;
    static constexpr std::size_t CRC_HIGH_BYTE = 9;

    ~Answer() override;
};

}  // namespace zorvel_protocol::newp
