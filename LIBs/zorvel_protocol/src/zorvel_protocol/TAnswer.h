#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rs485/AbstractFrame.h"
#include "rs485/Byte9Stream.h"
#include "rs485/ReceiveTimeoutException.h"
#include "zorvel_protocol/BitPosition.h"
#include "zorvel_protocol/Crc16.h"

namespace zorvel_protocol {

// An answer as received: nothing, the status byte alone, or all N bytes (check sum unchecked).
template <std::size_t N>
class TAnswer : public rs485::AbstractFrame {
public:
    static constexpr std::size_t LENGTH = N;
    // Set in the status byte of every full-length answer: more bytes follow.
    static constexpr uint8_t LONG_ANSWER_MASK = 0x02;

    ~TAnswer() override = default;

    // False for a bit beyond what was received.
    bool bit(BitPosition p) const {
        return p.byte < words.size() && ((words[p.byte] >> p.bit) & 1u) != 0;
    }

    // Full length and a check sum that holds: the only kind of answer worth decoding.
    bool isComplete() const { return words.size() == N && crc16(words) == 0; }
};

// Reads one answer: the status byte, then the rest in one read when the long-answer bit says
// more is coming. A cut answer is no answer; a time-out never leaves this function.
template <std::size_t N>
rs485::Byte9Stream& operator>>(rs485::Byte9Stream& stream, TAnswer<N>& answer) {
    answer.words.clear();
    try {
        uint16_t status = 0;
        stream >> status;
        answer.words.push_back(status);
        if ((status & TAnswer<N>::LONG_ANSWER_MASK) == 0) {
            return stream;
        }
        std::vector<uint16_t> rest(N - 1);
        stream >> rest;
        answer.words.insert(answer.words.end(), rest.begin(), rest.end());
    } catch (const rs485::ReceiveTimeoutException&) {
        answer.words.clear();
    }
    return stream;
}

}  // namespace zorvel_protocol
