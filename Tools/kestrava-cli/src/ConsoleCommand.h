#pragma once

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

}  // namespace kestrava_cli
