#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvel_protocol {

// The bus check sum is CRC-16/MODBUS: polynomial 0x8005 processed bit-reflected (0xA001),
// initial value 0xFFFF, no final xor. It goes on the wire low byte first, so the CRC over a
// frame together with its own two check-sum bytes is 0. Check value over "123456789": 0x4B37.
constexpr uint16_t kCrc16Polynomial = 0xA001;
constexpr uint16_t kCrc16Initial = 0xFFFF;

namespace detail {

constexpr std::array<uint16_t, 256> makeCrc16Table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ kCrc16Polynomial)
                                 : static_cast<uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = makeCrc16Table();

}  // namespace detail

// One byte into a running CRC. Only the low eight bits of `byte` count, so nine-bit words
// can be passed directly: the ninth bit never enters the sum.
constexpr uint16_t crc16Update(uint16_t crc, unsigned byte) {
    return static_cast<uint16_t>((crc >> 8) ^ detail::kCrc16Table[(crc ^ byte) & 0xFF]);
}

// Over [first, last) of bytes or nine-bit words, continuing from `crc`.
template <typename It>
constexpr uint16_t crc16(It first, It last, uint16_t crc = kCrc16Initial) {
    for (; first != last; ++first) {
        crc = crc16Update(crc, static_cast<unsigned>(*first));
    }
    return crc;
}

inline uint16_t crc16(const std::vector<uint16_t>& words, uint16_t crc = kCrc16Initial) {
    return crc16(words.begin(), words.end(), crc);
}

inline uint16_t crc16(const std::vector<uint8_t>& bytes, uint16_t crc = kCrc16Initial) {
    return crc16(bytes.begin(), bytes.end(), crc);
}

}  // namespace zorvel_protocol
