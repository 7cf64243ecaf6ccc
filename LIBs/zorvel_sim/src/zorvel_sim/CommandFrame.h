#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorvel_sim/States.h"

namespace zorvel_sim {

// A command frame as a device reads it off the bus: address character first, check sum last.
struct CommandFrame {
    static constexpr std::size_t kStandardLength = 4;
    static constexpr std::size_t kExtendedLength = 8;

    Variant variant = Variant::Standard;
    int address = 0;
    bool reset = false;
    // Standard command.
    bool fire = false;
    bool enableEquipment = false;
    bool enableOutputs = false;
    // Extended command.
    uint8_t groupCommands = 0;
    bool loop1Off = false;
    bool loop1On = false;
    bool loop2On = false;
    bool loop2Off = false;
    bool cancelAlarm = false;
    uint8_t outputsOn = 0;
    uint8_t outputsOff = 0;

    // Whether an address character starts a command of the variant rather than a poll.
    static bool startsCommand(uint8_t addressCharacter, Variant variant);

    // The frame of 4 (standard) or 8 (extended) characters; nothing, with the reason in `why`,
    // when the check sum or the layout is wrong.
    static std::optional<CommandFrame> decode(const std::vector<uint8_t>& bytes, std::string* why);

    std::string describe() const;
};

}  // namespace zorvel_sim
