#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvel_sim {

// CRC-16/MODBUS (reflected 0xA001, init 0xFFFF, no final xor). The simulator keeps its own copy so
// that a fault in the monitor's check-sum code cannot hide behind an identical fault here.
uint16_t crc16(const uint8_t* data, std::size_t size, uint16_t crc = 0xFFFF);

}  // namespace zorvel_sim
