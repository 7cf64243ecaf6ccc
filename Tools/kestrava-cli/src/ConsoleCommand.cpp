/*
 * Turns one typed line into a ConsoleCommand and later carries that command out on a monitor.
 * parse splits the line into words and goes by the first: `send` is handed to parseSend, which
 * fills a frame flag by flag and then computes its CRC, while the other verbs need a kind and at
 * most an address. A refusal goes through invalid, and text echoed from the line passes through
 * quoted first. apply maps the finished command to a single monitor call, so whatever can be
 * refused here is refused before the monitor is touched. No state is kept between lines.
 */
#include "ConsoleCommand.h"

#include <sstream>
#include <vector>

#include "kestrava/Kestrava.h"

namespace kestrava_cli {

namespace {

// Takes one to three decimal digits and nothing else, so signs and spaces fail and the value
// cannot pass 999 or overflow. Leading zeros count towards the length: "007" gives 7, "0127" is
// refused. `out` is written only on success.
bool parseNumber(const std::string& text, int low, int high, int& out) {
    if (text.empty() || text.size() > 3) {
        return false;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

// The length of the UTF-8 sequence at `at`, or 0 when it is not one (overlong forms, surrogates
// and values above U+10FFFF included).
std::size_t utf8Length(const std::string& text, std::size_t at) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the range tests below
    // without this cast.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned long value = 0;
    // Leads 0xC0 and 0xC1 could only encode values below 0x80, so starting at 0xC2 already rules
    // out overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // The lead byte alone does not settle these: E0 80 80 decodes to 0, ED A0 80 to the surrogate
    // 0xD800, and F4 90 80 80 to 0x110000.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    return overlong || surrogate || value > 0x10FFFF ? 0 : length;
}

// Starts from a fresh command, so nothing of a half-filled one travels with the error.
ConsoleCommand invalid(std::string why) {
    ConsoleCommand command;
    command.kind = ConsoleCommand::Kind::Invalid;
    command.error = std::move(why);
    return command;
}

// `name=N` with N in low..high.
bool numberedFlag(const std::string& flag, const std::string& name, int low, int high, int& n) {
    // With the "=" in the prefix, "bit3" does not match "bit". A flag shorter than the prefix
    // merely compares unequal, and "bit=" leaves an empty number, which parseNumber refuses.
    const std::string prefix = name + "=";
    return flag.compare(0, prefix.size(), prefix) == 0 &&
           parseNumber(flag.substr(prefix.size()), low, high, n);
}

// False leaves the frame as it was. A number out of range ends there too, so "bit=8" is reported
// as an unknown flag. The CRC is left to parseSend.
bool applyStandardFlag(zorvel_protocol::oldp::Command& command, const std::string& flag) {
    int n = 0;
    if (flag == "reset") {
        command.setReset(true);
    } else if (flag == "fire") {
        command.setFire(true);
    } else if (flag == "equipment") {
        command.setEnableEquipment(true);
    } else if (flag == "outputs") {
        command.setEnableOutputs(true);
    } else if (numberedFlag(flag, "bit", 0, 7, n)) {
        command.setFlagBit(static_cast<unsigned>(n), true);
    } else {
        return false;
    }
    return true;
}

// On and off are separate settings of the frame, and giving both for one loop or output is not
// refused here. Groups count from 0 but outputs from 1, so "group=0" is accepted and "out-on=0" is
// not.
bool applyExtendedFlag(zorvel_protocol::newp::Command& command, const std::string& flag) {
    int n = 0;
    if (flag == "reset") {
        command.setReset(true);
    } else if (flag == "cancel-alarm") {
        command.setDisableAutomatic(true);
    } else if (flag == "loop1-on") {
        command.setLoop1Enable(true);
    } else if (flag == "loop1-off") {
        command.setLoop1Disable(true);
    } else if (flag == "loop2-on") {
        command.setLoop2Enable(true);
    } else if (flag == "loop2-off") {
        command.setLoop2Disable(true);
    } else if (numberedFlag(flag, "group", 0, 7, n)) {
        command.setGroupCommand(static_cast<unsigned>(n), true);
    } else if (numberedFlag(flag, "out-on", 1, 8, n)) {
        command.setOutputEnable(static_cast<unsigned>(n), true);
    } else if (numberedFlag(flag, "out-off", 1, 8, n)) {
        command.setOutputDisable(static_cast<unsigned>(n), true);
    } else {
        return false;
    }
    return true;
}

ConsoleCommand parseSend(const std::vector<std::string>& words) {
    // Guards words[1] and words[2] below. Flags are optional: "send standard 5" is complete.
    if (words.size() < 3) {
        return invalid("send needs a variant and a target: send standard|extended ADDRESS|all ...");
    }
    ConsoleCommand command;
    command.kind = ConsoleCommand::Kind::Send;
    if (words[1] == "extended") {
        command.extended = true;
    } else if (words[1] != "standard") {
        return invalid("the variant is standard or extended, not '" + quoted(words[1]) + "'");
    }
    const int highest = command.extended ? 127 : 63;
    if (words[2] == "all") {
        command.toAll = true;
    } else if (!parseNumber(words[2], 0, highest, command.address)) {
        return invalid("the target is all or an address 0 to " + std::to_string(highest) +
                       ", not '" + quoted(words[2]) + "'");
    }
    // For `all` the address is still 0 here; toAll is what makes apply broadcast.
    const unsigned address = static_cast<unsigned>(command.address);
    command.standard.setAddress(address);
    command.extendedCommand.setAddress(address);
    for (std::size_t i = 3; i < words.size(); ++i) {
        const bool known = command.extended ? applyExtendedFlag(command.extendedCommand, words[i])
                                            : applyStandardFlag(command.standard, words[i]);
        if (!known) {
            // words[1] needs no quoting, as it is known by now to be "standard" or "extended".
            return invalid("unknown flag '" + quoted(words[i]) + "' for a " + words[1] +
                           " command");
        }
    }
    // Must follow the address and every flag, or the CRC would belong to an earlier state of the
    // frame.
    command.standard.updateCrc();
    command.extendedCommand.updateCrc();
    return command;
}

}  // namespace

ConsoleCommand ConsoleCommand::parse(const std::string& line, bool extendedInUse) {
    std::istringstream in(line);
    std::vector<std::string> words;
    // Extraction skips any run of whitespace, so indentation and the "\r" of a CRLF line vanish.
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    ConsoleCommand command;
    if (words.empty()) {
        // A blank line is no error: it keeps kind None, which apply ignores.
        return command;
    }
    const std::string& verb = words[0];
    const std::size_t arguments = words.size() - 1;
    if (verb == "send") {
        return parseSend(words);
    }
    if (verb == "reset") {
        // Unlike send, reset names no variant, so address 100 is valid only while the extended one
        // is in use.
        const int highest = extendedInUse ? 127 : 63;
        if (arguments != 1 || !parseNumber(words[1], 0, highest, command.address)) {
            return invalid("reset takes one address, 0 to " + std::to_string(highest));
        }
        command.kind = Kind::Reset;
        command.extended = extendedInUse;
        return command;
    }
    static const std::pair<const char*, Kind> simple[] = {
        {"reset-all", Kind::ResetAll},
        {"suspend", Kind::Suspend},
        {"resume", Kind::Resume},
        {"stop", Kind::Stop},
        {"start", Kind::Start},
        {"quit", Kind::Quit},
        {"ack", Kind::Ack},
    };
    for (const auto& [name, kind] : simple) {
        if (verb == name) {
            // Checked after the verb has matched, so "stop now" is told about its argument, not
            // called unknown.
            if (arguments != 0) {
                return invalid(quoted(verb) + " takes no argument");
            }
            command.kind = kind;
            return command;
        }
    }
    return invalid("unknown command '" + quoted(verb) + "' (see --help)");
}

std::string quoted(const std::string& typed) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    std::size_t characters = 0;
    std::size_t at = 0;
    // The limit counts characters read, not bytes written: an escaped C1 character takes eight
    // bytes, so the result can reach 323 with the dots.
    for (; at < typed.size() && characters < kQuotedCharacters; ++characters) {
        const unsigned char c = static_cast<unsigned char>(typed[at]);
        // A typed backslash becomes \x5c, which keeps a literally typed "\x1b" distinct from an
        // escaped ESC byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
            ++at;
        } else if (const std::size_t length = c >= 0x80 ? utf8Length(typed, at) : 0) {
            // C1 control characters are UTF-8 too, and terminals obey some of them.
            const bool c1 =
                length == 2 && c == 0xC2 && static_cast<unsigned char>(typed[at + 1]) < 0xA0;
            if (c1) {
                // U+0085, bytes C2 85, comes out as \xc2\x85.
                out += "\\xc2\\x";
                out += hex[static_cast<unsigned char>(typed[at + 1]) >> 4];
                out += hex[static_cast<unsigned char>(typed[at + 1]) & 0xF];
            } else {
                out.append(typed, at, length);
            }
            at += length;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            // Only one byte is consumed, so reading resumes right after a bad one: E2 followed by
            // "A" gives \xe2A.
            ++at;
        }
    }
    // Text of exactly 40 characters is used up by the loop and gets no dots.
    if (at < typed.size()) {
        out += "...";
    }
    return out;
}

void ConsoleCommand::apply(kestrava::Kestrava& monitor) const {
    switch (kind) {
        case Kind::ResetAll:
            monitor.resetAll();
            break;
        case Kind::Reset:
            // parse stores only the address and variant for a reset, so the frame is built here,
            // with its CRC computed last.
            if (extended) {
                zorvel_protocol::newp::Command reset(static_cast<unsigned>(address));
                reset.setReset(true);
                reset.updateCrc();
                monitor.sendCommand(reset);
            } else {
                zorvel_protocol::oldp::Command reset(static_cast<unsigned>(address));
                reset.setReset(true);
                reset.updateCrc();
                monitor.sendCommand(reset);
            }
            break;
        case Kind::Suspend:
            monitor.suspendQuery();
            break;
        case Kind::Resume:
            monitor.resumeQuery();
            break;
        case Kind::Stop:
            monitor.stopQuery();
            break;
        case Kind::Start:
            monitor.startQuery();
            break;
        case Kind::Send:
            if (extended && toAll) {
                monitor.sendCommandToAll(extendedCommand);
            } else if (extended) {
                monitor.sendCommand(extendedCommand);
            } else if (toAll) {
                monitor.sendCommandToAll(standard);
            } else {
                monitor.sendCommand(standard);
            }
            break;
        // Ack and Quit are acted on by HeadlessMonitor::handleLine before it gets to apply.
        case Kind::None:
        case Kind::Invalid:
        case Kind::Ack:
        case Kind::Quit:
            break;
    }
}

}  // namespace kestrava_cli
