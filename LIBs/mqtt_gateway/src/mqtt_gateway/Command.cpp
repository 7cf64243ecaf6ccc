/*
 * Turns the JSON payload of a command message into a Command, or into a Rejection whose reason
 * code goes back to the sender, and names an accepted command for the log and the journal.
 * parseCommand runs its checks in a fixed order and stops at the first that fails, so a payload
 * with several mistakes gets one reason. Text it quotes in a reason passes through quotedText, and
 * a user name has to pass isPrintableName before it is kept. The functions share no state, so each
 * result depends on the arguments alone.
 */
#include "mqtt_gateway/Command.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "zorvel_system/Reason.h"

namespace mqtt_gateway {

namespace reason = zorvel_system::reason;

// Works through UTF-8 characters, not bytes, so the limit counts characters and a cut falls
// between two of them. With a limit of 40, a text of 40 characters comes out whole, and one of 41
// keeps 40 and gains the ellipsis. An escaped character counts once, so the result can be longer
// than the limit.
std::string quotedText(const std::string& text, std::size_t limit) {
    static const char* const hex = "0123456789abcdef";
    std::string out = "\"";
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (characters == limit) {
            out += "…";
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte give the length: 0xD0 >> 5 is 6, so two bytes; 0xE2 >> 4
        // is 0xe, so three. Whatever fits no pattern is taken as four.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : 4;
        // A sequence cut short by the end of the text must not carry i past it.
        length = std::min(length, text.size() - i);
        const std::string one = text.substr(i, length);
        // NEL, LINE and PARAGRAPH SEPARATOR break lines in some viewers as well.
        const bool separator = one == "\u0085" || one == "\u2028" || one == "\u2029";
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
            out += c == '"'    ? "\\\""
                   : c == '\\' ? "\\\\"
                               : std::string("\\x") + hex[c >> 4] + hex[c & 0xf];
        } else if (separator) {
            for (unsigned char b : one) {
                out += std::string("\\x") + hex[b >> 4] + hex[b & 0xf];
            }
        } else {
            out += one;
        }
        i += length;
        ++characters;
    }
    return out + "\"";
}

namespace {

// A name goes into a row of the journal and the log: one line, nothing that could pass for
// another line or hide what follows. UTF-8 is taken as it is (nlohmann's parser has checked it).
bool isPrintableName(const std::string& name) {
    // A user that is given but empty is refused, since an empty Command::user stands for none
    // given.
    if (name.empty()) {
        return false;
    }
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
        // C1 controls (U+0080-U+009F) and the line and paragraph separators.
        if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xa0) {
            return false;
        }
        if (name.compare(i, 3, "\u2028") == 0 || name.compare(i, 3, "\u2029") == 0) {
            return false;
        }
        // Continuation bytes (10xxxxxx) add nothing, so a two-byte letter counts once: "Иван" is 8
        // bytes and 4 characters.
        characters += (c & 0xc0) != 0x80;
    }
    return characters <= kMaxUserChars;
}

}  // namespace

std::variant<Command, Rejection> parseCommand(const std::string& payload, int highestAddress) {
    if (payload.size() > kMaxCommandBytes) {
        return Rejection{reason::with("too_long", std::to_string(kMaxCommandBytes))};
    }
    // The parser takes a NUL for the end of the text and would ignore what follows it.
    if (payload.find('\0') != std::string::npos) {
        return Rejection{"null_byte"};
    }
    // JSON leaves a repeated key to the reader; here it would decide which command runs.
    std::string repeated;
    // One set for each object still open, so a key used again in a nested object is no repeat,
    // while {"a":{"b":1,"b":2}} has one.
    std::vector<std::set<std::string>> keys;
    const nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event,
                                                        nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == nlohmann::json::parse_event_t::object_end && !keys.empty()) {
            keys.pop_back();
        } else if (event == nlohmann::json::parse_event_t::key && !keys.empty() &&
                   !keys.back().insert(parsed.get<std::string>()).second && repeated.empty()) {
            repeated = parsed.get<std::string>();
        }
        return true;
    };
    // With false, a syntax error gives a discarded value instead of an exception.
    const nlohmann::json j = nlohmann::json::parse(payload, watch, false);
    if (j.is_discarded()) {
        return Rejection{"bad_json"};
    }
    if (!j.is_object()) {
        return Rejection{"not_an_object"};
    }
    if (!repeated.empty()) {
        return Rejection{reason::with("repeated_field", quotedText(repeated))};
    }
    for (const auto& [key, value] : j.items()) {
        (void)value;
        if (key != "command" && key != "address" && key != "user") {
            return Rejection{reason::with("unknown_field", quotedText(key))};
        }
    }
    const auto command = j.find("command");
    if (command == j.end()) {
        return Rejection{"no_command"};
    }
    if (!command->is_string()) {
        return Rejection{"command_not_string"};
    }
    const std::string name = command->get<std::string>();
    std::string user;
    if (const auto given = j.find("user"); given != j.end()) {
        if (!given->is_string() || !isPrintableName(given->get<std::string>())) {
            return Rejection{reason::with("bad_user", std::to_string(kMaxUserChars))};
        }
        user = given->get<std::string>();
    }
    const auto address = j.find("address");
    if (name == "ack") {
        if (address != j.end()) {
            return Rejection{"ack_takes_no_address"};
        }
        return Command{Command::Kind::Ack, -1, user};
    }
    if (name != "reset") {
        return Rejection{reason::with("unknown_command", quotedText(name))};
    }
    if (address == j.end()) {
        return Rejection{"reset_needs_address"};
    }
    if (address->is_string()) {
        if (address->get<std::string>() == "all") {
            return Command{Command::Kind::ResetAll, -1, user};
        }
        return Rejection{"address_not_number"};
    }
    // A bool or a fraction is not an address, even where JSON would convert it.
    if (!address->is_number_integer()) {
        return Rejection{"address_not_integer"};
    }
    // An integer above the signed range turns negative here, 18446744073709551615 into -1 for one,
    // and fails the lower bound. Past the check the value is at most highestAddress, so the cast
    // to int loses nothing.
    const auto value = address->get<std::int64_t>();
    if (value < 0 || value > highestAddress) {
        return Rejection{reason::with("address_out_of_range", std::to_string(value),
                                      std::to_string(highestAddress))};
    }
    return Command{Command::Kind::Reset, static_cast<int>(value), user};
}

std::string commandText(const Command& command) {
    switch (command.kind) {
        case Command::Kind::Reset:
            return "reset " + std::to_string(command.address);
        case Command::Kind::ResetAll:
            return "reset all";
        case Command::Kind::Ack:
            return "ack";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

std::string commandTextWithUser(const Command& command) {
    return command.user.empty() ? commandText(command)
                                : commandText(command) + " (" + command.user + ")";
}

}  // namespace mqtt_gateway
