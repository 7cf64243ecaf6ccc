#include "ConsoleCommand.h"

#include <sstream>
#include <vector>

#include "kestrava/Kestrava.h"

namespace kestrava_cli {

namespace {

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

ConsoleCommand invalid(std::string why) {
    ConsoleCommand command;
    command.kind = ConsoleCommand::Kind::Invalid;
    command.error = std::move(why);
    return command;
}

// `name=N` with N in low..high.
bool numberedFlag(const std::string& flag, const std::string& name, int low, int high, int& n) {
    const std::string prefix = name + "=";
    return flag.compare(0, prefix.size(), prefix) == 0 &&
           parseNumber(flag.substr(prefix.size()), low, high, n);
}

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
    if (words.size() < 3) {
        return invalid("send needs a variant and a target: send standard|extended ADDRESS|all ...");
    }
    ConsoleCommand command;
    command.kind = ConsoleCommand::Kind::Send;
    if (words[1] == "extended") {
        command.extended = true;
    } else if (words[1] != "standard") {
        return invalid("the variant is standard or extended, not '" + words[1] + "'");
    }
    const int highest = command.extended ? 127 : 63;
    if (words[2] == "all") {
        command.toAll = true;
    } else if (!parseNumber(words[2], 0, highest, command.address)) {
        return invalid("the target is all or an address 0 to " + std::to_string(highest) +
                       ", not '" + words[2] + "'");
    }
    const unsigned address = static_cast<unsigned>(command.address);
    command.standard.setAddress(address);
    command.extendedCommand.setAddress(address);
    for (std::size_t i = 3; i < words.size(); ++i) {
        const bool known = command.extended ? applyExtendedFlag(command.extendedCommand, words[i])
                                            : applyStandardFlag(command.standard, words[i]);
        if (!known) {
            return invalid("unknown flag '" + words[i] + "' for a " + words[1] + " command");
        }
    }
    command.standard.updateCrc();
    command.extendedCommand.updateCrc();
    return command;
}

}  // namespace

ConsoleCommand ConsoleCommand::parse(const std::string& line, bool extendedInUse) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    ConsoleCommand command;
    if (words.empty()) {
        return command;
    }
    const std::string& verb = words[0];
    const std::size_t arguments = words.size() - 1;
    if (verb == "send") {
        return parseSend(words);
    }
    if (verb == "reset") {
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
            if (arguments != 0) {
                return invalid(verb + " takes no argument");
            }
            command.kind = kind;
            return command;
        }
    }
    return invalid("unknown command '" + verb + "' (see --help)");
}

void ConsoleCommand::apply(kestrava::Kestrava& monitor) const {
    switch (kind) {
        case Kind::ResetAll:
            monitor.resetAll();
            break;
        case Kind::Reset:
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
        case Kind::None:
        case Kind::Invalid:
        case Kind::Ack:
        case Kind::Quit:
            break;
    }
}

}  // namespace kestrava_cli
