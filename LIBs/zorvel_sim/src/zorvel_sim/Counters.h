#pragma once

#include <array>
#include <cstdint>

namespace zorvel_sim {

// What the simulated devices have seen and done, per address, since the simulator started.
struct Counters {
    static constexpr int kAddresses = 128;
    using PerAddress = std::array<uint64_t, kAddresses>;

    PerAddress queries{};           // query characters received (mark parity), answered or not
    PerAddress answers{};           // answers sent, full or status only
    PerAddress acks{};              // 0x70 right after the device's answer
    PerAddress nacks{};             // 0x00 right after the device's answer
    PerAddress commandsApplied{};   // command frames accepted (replied 0x50)
    PerAddress commandsRejected{};  // frames with a bad check sum or layout, cut short frames
    uint64_t ignored = 0;  // characters that were neither query, acknowledgement nor command
    uint64_t noiseBytes = 0;
};

}  // namespace zorvel_sim
