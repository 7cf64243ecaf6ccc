#pragma once

#include <string>
#include <variant>

namespace mqtt_gateway {

struct Command {
    enum class Kind { Reset, ResetAll, Ack };
    Kind kind = Kind::Ack;
    int address = -1;  // Reset only

    bool operator==(const Command& other) const {
        return kind == other.kind && address == other.address;
    }
};

// Why a payload is not a command, in the operator's language.
struct Rejection {
    std::string reason;
};

// {"command": "reset", "address": 5}, {"command": "reset", "address": "all"} or
// {"command": "ack"}, nothing more: a field that is not understood may be a mistake that
// would otherwise reset the wrong device, so it rejects the whole command.
// `highestAddress` is that of the protocol variant in use (63 or 127).
std::variant<Command, Rejection> parseCommand(const std::string& payload, int highestAddress);

// The command as the log and the result name it: "reset 5", "reset all", "ack".
std::string commandText(const Command& command);

}  // namespace mqtt_gateway
