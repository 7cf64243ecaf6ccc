#include "zorvel_sim/Scenario.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "zorvel_sim/Bus.h"

namespace zorvel_sim {

namespace {

// Ordered, so that the settings of a device become its `add` command in the order they were
// written and the first unknown member reported is the first one in the file.
using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
// Scenario files nest three levels deep; far deeper nesting is a broken or hostile file.
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxQuoted = 40;

bool fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return false;
}

// The place of the byte at `offset` as an editor shows it. Columns count characters, not bytes,
// so a Russian description earlier on the line does not push the column off.
std::string placeOf(const std::string& text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The library's own words without its exception name and its byte-counted position, which
// placeOf replaces.
std::string reasonOf(const nlohmann::json::exception& e) {
    std::string what = e.what();
    const std::size_t name = what.find("] ");
    if (name != std::string::npos) {
        what.erase(0, name + 2);
    }
    if (what.rfind("parse error", 0) == 0) {
        const std::size_t colon = what.find(": ");
        if (colon != std::string::npos) {
            what.erase(0, colon + 2);
        }
    }
    // The parser quotes all it read of the broken token: a word such as 'tru' helps, but the rest
    // of a line or a run of blank lines before it would bury the reason, and a byte that is no
    // UTF-8 would garble the terminal that shows it.
    const bool notUtf8 = what.find("ill-formed UTF-8") != std::string::npos;
    const std::string quoted = "; last read: '";
    const std::size_t from = what.find(quoted);
    if (from != std::string::npos) {
        std::size_t to = what.rfind("'; expected ");
        to = to == std::string::npos || to < from ? what.size() : to + 1;
        if (notUtf8 || to - from > quoted.size() + 1 + kMaxQuoted) {
            what.erase(from, to - from);
        }
    }
    if (notUtf8) {
        what += " (a scenario file is UTF-8 text)";
    }
    return what;
}

// A mistake the parser accepts but a scenario file must not have.
struct Refusal {
    std::size_t offset;
    std::string reason;
};

// Strict JSON as RFC 8259 has it, and no name twice in one object: the library would keep only
// the last of them and silently drop the rest of what the person wrote.
std::optional<Json> readJson(const std::string& text, std::string* error) {
    std::istringstream in(text);
    // The offset of the last byte the parser took, for the mistakes it does not place itself.
    const auto lastRead = [&in]() -> std::size_t {
        const auto read = in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
        return read > 0 ? static_cast<std::size_t>(read) - 1 : 0;
    };
    std::vector<std::set<std::string>> names;  // of each object being read, innermost last
    const Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                if (depth >= kMaxDepth) {
                    throw Refusal{lastRead(),
                                  "nested deeper than " + std::to_string(kMaxDepth) + " levels"};
                }
                if (event == Json::parse_event_t::object_start) {
                    names.emplace_back();
                }
                break;
            case Json::parse_event_t::key:
                if (!names.back().insert(parsed.get<std::string>()).second) {
                    throw Refusal{lastRead(), "member '" + parsed.get<std::string>() +
                                                  "' appears twice in this object"};
                }
                break;
            case Json::parse_event_t::object_end:
                names.pop_back();
                break;
            default:
                break;
        }
        return true;
    };
    try {
        return Json::parse(in, check);
    } catch (const Refusal& refusal) {
        fail(error, placeOf(text, refusal.offset) + ": " + refusal.reason);
    } catch (const nlohmann::json::parse_error& e) {
        // `byte` counts from 1 and is one past the end when the text stops too early.
        fail(error, placeOf(text, e.byte > 0 ? e.byte - 1 : lastRead()) + ": " + reasonOf(e));
    } catch (const nlohmann::json::exception& e) {
        // A number too large for a double: the parser has just read it.
        fail(error, placeOf(text, lastRead()) + ": " + reasonOf(e));
    }
    return std::nullopt;
}

// The member's value, or nullptr when the object has none of that name.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool checkKeys(const Json& object, const std::vector<std::string>& allowed,
               const std::string& where, std::string* error) {
    for (const auto& member : object.items()) {
        if (member.key() == "comment") {
            continue;
        }
        if (std::find(allowed.begin(), allowed.end(), member.key()) == allowed.end()) {
            return fail(error, where + ": unknown member '" + member.key() + "'");
        }
    }
    return true;
}

bool seconds(const Json* value, const std::string& where, bool positive, double& out,
             std::string* error) {
    const double number = value->is_number() ? value->get<double>() : -1;
    if (number < 0 || (positive && number <= 0) || number > 1e7) {
        return fail(error,
                    where + " must be a number of seconds" + (positive ? " above 0" : " from 0"));
    }
    out = number;
    return true;
}

bool settingText(const Json& value, std::string& out) {
    if (value.is_string()) {
        out = value.get<std::string>();
    } else if (value.is_boolean()) {
        out = value.get<bool>() ? "1" : "0";
    } else if (const double number = value.is_number() ? value.get<double>() : -1;
               number >= 0 && number <= 1e6 && std::floor(number) == number) {
        out = std::to_string(static_cast<long>(number));
    } else {
        return false;
    }
    // A value with blanks would split into several words of the command line.
    return !out.empty() && out.find_first_of(" \t\r\n") == std::string::npos;
}

bool readDevice(const Json& item, const std::string& where, std::string& command,
                std::string* error) {
    if (!item.is_object()) {
        return fail(error, where + " must be an object");
    }
    const Json* address = member(item, "address");
    const Json* range = member(item, "addresses");
    if ((address == nullptr) == (range == nullptr)) {
        return fail(error, where + " needs either \"address\" or \"addresses\"");
    }
    std::string addressList;
    if (address) {
        const double number = address->is_number() ? address->get<double>() : -1;
        if (number < 0 || number > 127 || std::floor(number) != number) {
            return fail(error, where + ": \"address\" must be a whole number from 0 to 127");
        }
        addressList = std::to_string(static_cast<int>(number));
    } else if (!settingText(*range, addressList) || addressList == "all") {
        return fail(error, where + ": \"addresses\" must be a range like \"1-12\" or a list");
    }
    command = "add " + addressList;
    for (const auto& setting : item.items()) {
        const std::string& key = setting.key();
        if (key == "address" || key == "addresses" || key == "comment") {
            continue;
        }
        std::string value;
        if (!settingText(setting.value(), value)) {
            return fail(error,
                        where + ": \"" + key + "\" must be a word, true/false or a whole number");
        }
        command += " " + key + "=" + value;
    }
    return true;
}

bool readStep(const Json& item, const std::string& where, double repeat, Scenario::Step& step,
              std::string* error) {
    if (!item.is_object()) {
        return fail(error, where + " must be an object");
    }
    if (!checkKeys(item, {"at", "every", "do"}, where, error)) {
        return false;
    }
    const Json* at = member(item, "at");
    const Json* every = member(item, "every");
    const Json* todo = member(item, "do");
    if (!at || !todo) {
        return fail(error, where + " needs \"at\" and \"do\"");
    }
    if (!seconds(at, where + ": \"at\"", false, step.atSeconds, error)) {
        return false;
    }
    step.everySeconds = repeat;
    if (every && !seconds(every, where + ": \"every\"", true, step.everySeconds, error)) {
        return false;
    }
    std::vector<const Json*> lines;
    if (todo->is_string()) {
        lines.push_back(todo);
    } else if (todo->is_array() && !todo->empty()) {
        for (const Json& line : *todo) {
            lines.push_back(&line);
        }
    } else {
        return fail(error, where + ": \"do\" must be a command or a non-empty list of commands");
    }
    for (const Json* line : lines) {
        if (!line->is_string()) {
            return fail(error, where + ": every command in \"do\" must be a string");
        }
        step.commands.push_back(line->get<std::string>());
    }
    return true;
}

}  // namespace

std::optional<Scenario> Scenario::fromJson(const std::string& text, std::string* error) {
    const std::optional<Json> root = readJson(text, error);
    if (!root) {
        return std::nullopt;
    }
    if (!root->is_object()) {
        fail(error, "a scenario is a JSON object");
        return std::nullopt;
    }
    if (!checkKeys(*root, {"description", "devices", "timeline", "repeat", "duration"}, "scenario",
                   error)) {
        return std::nullopt;
    }
    Scenario scenario;
    if (const Json* d = member(*root, "description")) {
        if (!d->is_string()) {
            fail(error, "\"description\" must be a string");
            return std::nullopt;
        }
        scenario.description = d->get<std::string>();
    }
    double repeat = 0;
    if (const Json* r = member(*root, "repeat")) {
        if (!seconds(r, "\"repeat\"", true, repeat, error)) {
            return std::nullopt;
        }
    }
    if (const Json* d = member(*root, "duration")) {
        if (!seconds(d, "\"duration\"", true, scenario.durationSeconds, error)) {
            return std::nullopt;
        }
    }
    if (const Json* devices = member(*root, "devices")) {
        if (!devices->is_array()) {
            fail(error, "\"devices\" must be an array");
            return std::nullopt;
        }
        for (std::size_t i = 0; i < devices->size(); ++i) {
            std::string command;
            if (!readDevice((*devices)[i], "devices[" + std::to_string(i) + "]", command, error)) {
                return std::nullopt;
            }
            scenario.setup.push_back(command);
        }
    }
    if (const Json* timeline = member(*root, "timeline")) {
        if (!timeline->is_array()) {
            fail(error, "\"timeline\" must be an array");
            return std::nullopt;
        }
        for (std::size_t i = 0; i < timeline->size(); ++i) {
            Step step;
            if (!readStep((*timeline)[i], "timeline[" + std::to_string(i) + "]", repeat, step,
                          error)) {
                return std::nullopt;
            }
            scenario.timeline.push_back(std::move(step));
        }
    }

    // Dry run: the set-up, then one pass of the timeline in time order.
    Bus scratch;
    for (std::size_t i = 0; i < scenario.setup.size(); ++i) {
        const Bus::Reply reply = scratch.execute(scenario.setup[i], 0);
        if (!reply.ok) {
            fail(error, "devices[" + std::to_string(i) + "]: " + reply.text);
            return std::nullopt;
        }
    }
    std::vector<std::size_t> order(scenario.timeline.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return scenario.timeline[a].atSeconds < scenario.timeline[b].atSeconds;
    });
    for (std::size_t i : order) {
        for (const std::string& command : scenario.timeline[i].commands) {
            const Bus::Reply reply = scratch.execute(command, 0);
            if (!reply.ok) {
                fail(error,
                     "timeline[" + std::to_string(i) + "]: '" + command + "': " + reply.text);
                return std::nullopt;
            }
        }
        scratch.takeEffects();
    }
    return scenario;
}

std::optional<Scenario> Scenario::load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(error, path + ": cannot open");
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    if (text.size() > kMaxFileBytes) {
        fail(error, path + ": larger than 4 MiB, not a scenario");
        return std::nullopt;
    }
    std::string why;
    std::optional<Scenario> scenario = fromJson(text, &why);
    if (!scenario) {
        fail(error, path + ": " + why);
    }
    return scenario;
}

double Scenario::endSeconds() const {
    if (durationSeconds >= 0) {
        return durationSeconds;
    }
    double end = 0;
    for (const Step& step : timeline) {
        if (step.everySeconds > 0) {
            return -1;
        }
        end = std::max(end, step.atSeconds);
    }
    return end;
}

}  // namespace zorvel_sim
