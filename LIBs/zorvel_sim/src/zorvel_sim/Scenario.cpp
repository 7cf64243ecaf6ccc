#include "zorvel_sim/Scenario.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "zorvel_sim/Bus.h"
#include "zorvel_sim/JsonParser.h"

namespace zorvel_sim {

namespace {

constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

bool fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return false;
}

bool checkKeys(const JsonValue& object, const std::vector<std::string>& allowed,
               const std::string& where, std::string* error) {
    for (const auto& member : object.members()) {
        if (member.first == "comment") {
            continue;
        }
        if (std::find(allowed.begin(), allowed.end(), member.first) == allowed.end()) {
            return fail(error, where + ": unknown member '" + member.first + "'");
        }
    }
    return true;
}

bool seconds(const JsonValue* value, const std::string& where, bool positive, double& out,
             std::string* error) {
    if (!value->isNumber() || value->asNumber() < 0 || (positive && value->asNumber() <= 0) ||
        value->asNumber() > 1e7) {
        return fail(error,
                    where + " must be a number of seconds" + (positive ? " above 0" : " from 0"));
    }
    out = value->asNumber();
    return true;
}

bool settingText(const JsonValue& value, std::string& out) {
    if (value.isString()) {
        out = value.asString();
    } else if (value.isBool()) {
        out = value.asBool() ? "1" : "0";
    } else if (value.isNumber() && value.asNumber() >= 0 && value.asNumber() <= 1e6 &&
               std::floor(value.asNumber()) == value.asNumber()) {
        out = std::to_string(static_cast<long>(value.asNumber()));
    } else {
        return false;
    }
    // A value with blanks would split into several words of the command line.
    return !out.empty() && out.find_first_of(" \t\r\n") == std::string::npos;
}

bool readDevice(const JsonValue& item, const std::string& where, std::string& command,
                std::string* error) {
    if (!item.isObject()) {
        return fail(error, where + " must be an object");
    }
    const JsonValue* address = item.find("address");
    const JsonValue* range = item.find("addresses");
    if ((address == nullptr) == (range == nullptr)) {
        return fail(error, where + " needs either \"address\" or \"addresses\"");
    }
    std::string addressList;
    if (address) {
        if (!address->isNumber() || address->asNumber() < 0 || address->asNumber() > 127 ||
            std::floor(address->asNumber()) != address->asNumber()) {
            return fail(error, where + ": \"address\" must be a whole number from 0 to 127");
        }
        addressList = std::to_string(static_cast<int>(address->asNumber()));
    } else if (!settingText(*range, addressList) || addressList == "all") {
        return fail(error, where + ": \"addresses\" must be a range like \"1-12\" or a list");
    }
    command = "add " + addressList;
    for (const auto& member : item.members()) {
        if (member.first == "address" || member.first == "addresses" || member.first == "comment") {
            continue;
        }
        std::string value;
        if (!settingText(member.second, value)) {
            return fail(error, where + ": \"" + member.first +
                                   "\" must be a word, true/false or a whole number");
        }
        command += " " + member.first + "=" + value;
    }
    return true;
}

bool readStep(const JsonValue& item, const std::string& where, double repeat, Scenario::Step& step,
              std::string* error) {
    if (!item.isObject()) {
        return fail(error, where + " must be an object");
    }
    if (!checkKeys(item, {"at", "every", "do"}, where, error)) {
        return false;
    }
    const JsonValue* at = item.find("at");
    const JsonValue* every = item.find("every");
    const JsonValue* todo = item.find("do");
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
    std::vector<const JsonValue*> lines;
    if (todo->isString()) {
        lines.push_back(todo);
    } else if (todo->isArray() && !todo->items().empty()) {
        for (const JsonValue& line : todo->items()) {
            lines.push_back(&line);
        }
    } else {
        return fail(error, where + ": \"do\" must be a command or a non-empty list of commands");
    }
    for (const JsonValue* line : lines) {
        if (!line->isString()) {
            return fail(error, where + ": every command in \"do\" must be a string");
        }
        step.commands.push_back(line->asString());
    }
    return true;
}

}  // namespace

std::optional<Scenario> Scenario::fromJson(const std::string& text, std::string* error) {
    std::string jsonError;
    const std::optional<JsonValue> root = JsonParser::parse(text, &jsonError);
    if (!root) {
        fail(error, jsonError);
        return std::nullopt;
    }
    if (!root->isObject()) {
        fail(error, "a scenario is a JSON object");
        return std::nullopt;
    }
    if (!checkKeys(*root, {"description", "devices", "timeline", "repeat", "duration"}, "scenario",
                   error)) {
        return std::nullopt;
    }
    Scenario scenario;
    if (const JsonValue* d = root->find("description")) {
        if (!d->isString()) {
            fail(error, "\"description\" must be a string");
            return std::nullopt;
        }
        scenario.description = d->asString();
    }
    double repeat = 0;
    if (const JsonValue* r = root->find("repeat")) {
        if (!seconds(r, "\"repeat\"", true, repeat, error)) {
            return std::nullopt;
        }
    }
    if (const JsonValue* d = root->find("duration")) {
        if (!seconds(d, "\"duration\"", true, scenario.durationSeconds, error)) {
            return std::nullopt;
        }
    }
    if (const JsonValue* devices = root->find("devices")) {
        if (!devices->isArray()) {
            fail(error, "\"devices\" must be an array");
            return std::nullopt;
        }
        for (std::size_t i = 0; i < devices->items().size(); ++i) {
            std::string command;
            if (!readDevice(devices->items()[i], "devices[" + std::to_string(i) + "]", command,
                            error)) {
                return std::nullopt;
            }
            scenario.setup.push_back(command);
        }
    }
    if (const JsonValue* timeline = root->find("timeline")) {
        if (!timeline->isArray()) {
            fail(error, "\"timeline\" must be an array");
            return std::nullopt;
        }
        for (std::size_t i = 0; i < timeline->items().size(); ++i) {
            Step step;
            if (!readStep(timeline->items()[i], "timeline[" + std::to_string(i) + "]", repeat, step,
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
