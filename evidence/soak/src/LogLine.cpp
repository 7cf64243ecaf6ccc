/*
 * Takes one printed log line apart by its fixed delimiters, giving the text and, if there is one,
 * the device address; a malformed line yields an empty optional, not an exception.
 */
#include "LogLine.h"

#include <cctype>

namespace soak {

std::optional<LogLine> LogLine::parse(const std::string& line) {
    if (line.empty() || line[0] != '[') {
        return std::nullopt;
    }
    const std::size_t close = line.find("] ");
    if (close == std::string::npos) {
        return std::nullopt;
    }
    LogLine parsed;
    const std::string rest = line.substr(close + 2);
    static const std::string kAddress = "адрес ";
    if (rest.compare(0, kAddress.size(), kAddress) != 0) {
        parsed.text = rest;
        return parsed;
    }
    std::size_t i = kAddress.size();
    const std::size_t digits = i;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) {
        ++i;
    }
    // One to three digits keep std::stoi within range. "адрес 12: x" gives 12 and "x"; "адрес
    // 1234: x" is refused outright, not kept as a line without an address.
    if (i == digits || i - digits > 3 || rest.compare(i, 2, ": ") != 0) {
        return std::nullopt;
    }
    parsed.address = std::stoi(rest.substr(digits, i - digits));
    parsed.text = rest.substr(i + 2);
    return parsed;
}

}  // namespace soak
