#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "zorvel_protocol/Crc16.h"

// "02 00 00 3C 01" as bytes.
inline std::vector<uint8_t> hexBytes(const std::string& hex) {
    std::istringstream in(hex);
    std::vector<uint8_t> bytes;
    unsigned value = 0;
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// The bytes followed by their check sum, low byte first, as a device sends them.
inline std::vector<uint8_t> withCrc(std::vector<uint8_t> bytes) {
    const uint16_t crc = zorvel_protocol::crc16(bytes);
    bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return bytes;
}

// An answer frame from the hex of its data bytes; the check sum is appended when asked for.
template <typename Answer>
Answer answerOf(const std::string& hex, bool appendCrc = true) {
    const std::vector<uint8_t> bytes = appendCrc ? withCrc(hexBytes(hex)) : hexBytes(hex);
    Answer answer;
    answer.words.assign(bytes.begin(), bytes.end());
    return answer;
}
