#pragma once

#include "zorvel_protocol/BitPosition.h"
#include "zorvel_protocol/TAnswer.h"

namespace zorvel_protocol::oldp {

// The standard answer, 7 bytes: status, three state bytes, type byte, check sum. The decoder
// reads every meaning through the positions below and nowhere else.
class Answer : public TAnswer<7> {
public:
    struct LoopBits {
        BitPosition attention;
        BitPosition fire;
        BitPosition breakage;
        BitPosition shortCircuit;
        BitPosition triggered;
        BitPosition blocked;
        BitPosition switchingOn;
        BitPosition disabled;
        BitPosition norm;
    };
    struct LineBits {
        BitPosition fault;
        BitPosition norm;
        BitPosition triggered;
    };

    // Read only while the outputs-failure bit is clear: with it set the device reuses bit 0.
    static constexpr BitPosition TAMPER{0, 0};
    static constexpr BitPosition LONG_ANSWER{0, 1};
    static constexpr BitPosition RESET_RECEIVED{0, 2};
    static constexpr BitPosition OUTPUTS_FAILURE{0, 3};

    // clang-format off
    //                               attn    fire    break   short   trig    block   swOn    dis     norm
    static constexpr LoopBits LOOP1{{1, 0}, {1, 2}, {1, 4}, {1, 6}, {2, 0}, {2, 2}, {2, 3}, {2, 6}, {3, 2}};
    static constexpr LoopBits LOOP2{{1, 1}, {1, 3}, {1, 5}, {1, 7}, {2, 1}, {2, 4}, {2, 5}, {2, 7}, {3, 3}};
    // clang-format on

    //                               fault   norm    trig
    static constexpr LineBits LINE3{{3, 0}, {3, 4}, {3, 6}};
    static constexpr LineBits LINE4{{3, 1}, {3, 5}, {3, 7}};

    static constexpr BitPosition TYPE_FLOOR{4, 0};
    static constexpr BitPosition TYPE_CONTROL{4, 1};
    static constexpr BitPosition TYPE_FIRE_ALARM{4, 2};
    static constexpr BitPosition TYPE_DISPATCH{4, 3};
    static constexpr BitPosition TYPE_FLAG_4{4, 4};
    static constexpr BitPosition TYPE_FLAG_5{4, 5};
    static constexpr BitPosition TYPE_KEYBOARD{4, 6};
    static constexpr BitPosition TYPE_FLAG_7{4, 7};

    static constexpr std::size_t CRC_LOW_BYTE = 5;
    static constexpr std::size_t CRC_HIGH_BYTE = 6;

    ~Answer() override;
};

}  // namespace zorvel_protocol::oldp
