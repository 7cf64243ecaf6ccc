/*
 * Works bit by bit from the low end without a table; passing an earlier result as `crc` continues
 * the sum over further bytes.
 */
#include "zorvel_sim/Crc16.h"

namespace zorvel_sim {

uint16_t crc16(const uint8_t* data, std::size_t size, uint16_t crc) {
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

}  // namespace zorvel_sim
