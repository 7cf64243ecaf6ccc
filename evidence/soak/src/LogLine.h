#pragma once

#include <optional>
#include <string>

namespace soak {

// One line of the operator's log as the headless monitor prints it:
// "[time] text" or "[time] адрес N: text".
struct LogLine {
    int address = -1;  // -1 for the lines without an address
    std::string text;

    // Nothing for a line that has neither form.
    static std::optional<LogLine> parse(const std::string& line);
};

}  // namespace soak
