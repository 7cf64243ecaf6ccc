#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace mqtt_gateway {

struct Command {
    enum class Kind { Reset, ResetAll, Ack };
    Kind kind = Kind::Ack;
    int address = -1;  // Reset only
    // Who sent it, as the sender names its operator; empty when not given. It goes into the
    // site's journal row for the command, so a central console's operator is named in both.
    std::string user;

    bool operator==(const Command& other) const {
        return kind == other.kind && address == other.address && user == other.user;
    }
};

// The longest payload the parser looks at; a longer one is refused without being copied.
constexpr std::size_t kMaxCommandBytes = 1024;
constexpr std::size_t kMaxUserChars = 64;

// What the monitor made of a valid command: queued for the bus, merged into the same command
// that still waits (it goes out once), or refused with the reason.
struct CommandOutcome {
    enum class Kind { Queued, Merged, Refused };
    Kind kind = Kind::Queued;
    std::string reason;  // Refused only: a code of zorvel_system/Reason.h
};

// Why a payload is not a command: a code of zorvel_system/Reason.h ("bad_json",
// "unknown_field:\"x\""), worded in each reader's language by journal::renderReason.
struct Rejection {
    std::string reason;
};

// {"command": "reset", "address": 5}, {"command": "reset", "address": "all"} or
// {"command": "ack"}, each with an optional "user" (at most kMaxUserChars printable
// characters, no control character), nothing more: a field that is not understood may be a mistake
// that would otherwise reset the wrong device, so it rejects the whole command. So does anything
// JSON leaves open: a key given twice, a NUL byte (which would end the text early for the
// parser) or anything after the object. Text from the payload that a reason quotes is cut
// short and has its control characters escaped, so that it cannot forge a line of the log.
// `highestAddress` is that of the protocol variant in use (63 or 127).
std::variant<Command, Rejection> parseCommand(const std::string& payload, int highestAddress);

// Text from outside for a message: in quotes, at most `limit` characters, control
// characters written as \n, \t or \xNN.
std::string quotedText(const std::string& text, std::size_t limit = 40);

// The command as the log and the result name it: "reset 5", "reset all", "ack".
std::string commandText(const Command& command);
// The same with its sender for the journal: "reset 5 (Иванов)"; commandText without a user.
std::string commandTextWithUser(const Command& command);

}  // namespace mqtt_gateway
