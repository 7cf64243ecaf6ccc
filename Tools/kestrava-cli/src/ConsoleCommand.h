#pragma once

#include <cstddef>
#include <string>

#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Command.h"

namespace kestrava {
class Kestrava;
}

namespace kestrava_cli {

// One line typed on stdin, understood. A line that cannot be understood yields kind Invalid
// and the reason in `error`; nothing of it reaches the bus.
struct ConsoleCommand {
    enum class Kind {
        None,
        Invalid,
        ResetAll,
        Reset,
        Suspend,
        Resume,
        Stop,
        Start,
        Send,
        Ack,
        Quit
    };

    Kind kind = Kind::None;
    std::string error;
    int address = 0;        // Reset, Send to one address
    bool toAll = false;     // Send
    bool extended = false;  // Send: which of the two frames
    zorvel_protocol::oldp::Command standard;
    zorvel_protocol::newp::Command extendedCommand;

    // `extendedInUse`: the variant the monitor polls with, which a reset command follows.
    static ConsoleCommand parse(const std::string& line, bool extendedInUse);

    // Hands the command to the monitor; Ack, Quit, None and Invalid do nothing here.
    void apply(kestrava::Kestrava& monitor) const;
};

// A piece of what someone typed, fit to be quoted in a message on a terminal or in the system
// journal: at most kQuotedCharacters characters (then "..."), valid UTF-8 kept as it is, and
// every control character, backslash and byte that is not UTF-8 written as \xNN, so that a
// quoted line can neither flood the log nor work the terminal.
constexpr std::size_t kQuotedCharacters = 40;
std::string quoted(const std::string& typed);

}  // namespace kestrava_cli
