/*
 * Turns broker topics and JSON payloads into the console's own structs, or into an empty optional
 * when anything in them does not fit. A topic yields the site's name, and the event, journal
 * answer and command result parsers take that name as an argument instead of looking for it in the
 * payload. Single events and the events inside a journal answer go through the same eventOf(), so
 * both obey the same rules. The functions keep no state between calls. Fields are checked in a
 * fixed order, presence, then type, then value, because reading a JSON value as the wrong type
 * would throw.
 */
#include "central/Payloads.h"

#include <nlohmann/json.hpp>

#include "mqtt_gateway/Command.h"
#include "mqtt_gateway/JournalRequest.h"
#include "mqtt_gateway/Options.h"

namespace central {

namespace {

using nlohmann::json;

// Too long, holding a NUL or not JSON: all three end as a discarded value, for which is_object()
// is false. The callers' single is_object() test therefore covers them together with a wrong
// top-level type. NUL is looked for first because the JSON parser takes it for the end of the
// input and would ignore what follows.
json parsed(const std::string& payload) {
    if (payload.size() > kMaxPayload || payload.find('\0') != std::string::npos) {
        return json(json::value_t::discarded);
    }
    return json::parse(payload, nullptr, false);
}

bool validSite(const std::string& site) {
    return site.size() <= kMaxSiteChars && mqtt_gateway::isValidSiteName(site);
}

// A name from another console goes into this console's journal: one short line.
bool validUser(const std::string& user) {
    // size() counts bytes and a UTF-8 character takes up to four, hence the factor.
    if (user.empty() || user.size() > 4 * mqtt_gateway::kMaxUserChars) {
        return false;
    }
    for (char c : user) {
        // Where char is signed, the bytes of a Cyrillic letter are negative and would pass for
        // control characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            return false;
        }
    }
    return true;
}

// Null or absent: none; otherwise an integer in [low, high], or the payload is refused.
bool optionalInt(const json& j, const char* key, std::int64_t low, std::int64_t high,
                 std::optional<int>& to) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        return true;
    }
    // The range is checked on the 64-bit value, before the narrowing below, so a huge number
    // cannot wrap into the range.
    if (!it->is_number_integer() || it->get<std::int64_t>() < low ||
        it->get<std::int64_t>() > high) {
        return false;
    }
    to = static_cast<int>(it->get<std::int64_t>());
    return true;
}

// As optionalInt(): null or absent succeeds and leaves `to` as it was. A caller that needs the
// string must test for empty afterwards.
bool optionalString(const json& j, const char* key, std::string& to) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    to = it->get<std::string>();
    return true;
}

}  // namespace

std::optional<SiteTopic> parseSiteTopic(const std::string& topic) {
    const std::string prefix = "kestrava/";
    if (topic.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    // Only the first slash after the prefix separates the site, so the rest may hold slashes
    // itself: "kestrava/north/device/12" gives "north" and "device/12", then address 12.
    const auto slash = topic.find('/', prefix.size());
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    SiteTopic t;
    t.site = topic.substr(prefix.size(), slash - prefix.size());
    if (!validSite(t.site)) {
        return std::nullopt;
    }
    const std::string rest = topic.substr(slash + 1);
    if (rest == "status") {
        t.kind = SiteTopic::Kind::Status;
    } else if (rest == "link") {
        t.kind = SiteTopic::Kind::Link;
    } else if (rest == "monitor") {
        t.kind = SiteTopic::Kind::Monitor;
    } else if (rest == "events") {
        t.kind = SiteTopic::Kind::Event;
    } else if (rest == "command/result") {
        t.kind = SiteTopic::Kind::CommandResult;
    } else if (rest.rfind("device/", 0) == 0) {
        const std::string address = rest.substr(7);
        // Length and digits are tested before std::stoi, which would throw on an empty,
        // non-numeric or overflowing string. "1000" fails by length, "+5" by its sign, "128" by
        // value.
        if (address.empty() || address.size() > 3 ||
            address.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(address) > 127) {
            return std::nullopt;
        }
        t.kind = SiteTopic::Kind::Device;
        t.address = std::stoi(address);
    } else {
        return std::nullopt;
    }
    return t;
}

namespace {

// Takes a parsed value rather than text, so that an element of an answer's array can be passed
// directly. One bad optional field refuses the whole event: address 128 does, while a null address
// just leaves it unset.
std::optional<journal::Entry> eventOf(const std::string& site, const json& j) {
    if (!j.is_object()) {
        return std::nullopt;
    }
    journal::Entry e;
    const auto id = j.find("id");
    const auto time = j.find("time_ms");
    const auto kind = j.find("kind");
    if (id == j.end() || !id->is_number_integer() || id->get<std::int64_t>() <= 0 ||
        time == j.end() || !time->is_number_integer() || kind == j.end() || !kind->is_string() ||
        kind->get<std::string>().empty() || kind->get<std::string>().size() > 32) {
        return std::nullopt;
    }
    e.siteEventId = id->get<std::int64_t>();
    e.timeMs = time->get<std::int64_t>();
    e.kind = kind->get<std::string>();
    if (!optionalInt(j, "address", 0, 127, e.address) ||
        !optionalInt(j, "number", 0, 255, e.number) || !optionalInt(j, "state", 0, 255, e.state) ||
        !optionalString(j, "text", e.text) || !optionalString(j, "line", e.line) ||
        !optionalString(j, "message", e.message)) {
        return std::nullopt;
    }
    if (const auto arguments = j.find("arguments"); arguments != j.end() && !arguments->is_null()) {
        if (!arguments->is_array()) {
            return std::nullopt;
        }
        for (const json& a : *arguments) {
            if (!a.is_string()) {
                return std::nullopt;
            }
            e.arguments.push_back(a.get<std::string>());
        }
    }
    e.site = site;
    return e;
}

}  // namespace

std::optional<journal::Entry> parseEvent(const std::string& site, const std::string& payload) {
    return eventOf(site, parsed(payload));
}

// The closing slash keeps client ids apart: the prefix for "a" does not match the topics of "ab".
std::string replyTopicPrefix(const std::string& clientId) {
    return std::string(mqtt_gateway::kJournalReplyPrefix) + clientId + "/";
}

std::optional<std::string> replySite(const std::string& prefix, const std::string& topic) {
    // A topic equal to the prefix names no site, hence <= and not <.
    if (topic.size() <= prefix.size() || topic.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    std::string site = topic.substr(prefix.size());
    if (!validSite(site)) {
        return std::nullopt;
    }
    return site;
}

std::optional<JournalAnswer> parseJournalAnswer(const std::string& site,
                                                const std::string& payload) {
    // parsed() is not used here because its kMaxPayload would refuse a long answer; its NUL check
    // and non-throwing parse are repeated instead.
    if (payload.size() > kMaxAnswerPayload || payload.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const json j = json::parse(payload, nullptr, false);
    if (!j.is_object()) {
        return std::nullopt;
    }
    const auto from = j.find("from");
    const auto to = j.find("to");
    const auto more = j.find("more");
    const auto events = j.find("events");
    if (from == j.end() || to == j.end() || more == j.end() || events == j.end() ||
        !from->is_number_integer() || !to->is_number_integer() || !more->is_boolean() ||
        !events->is_array()) {
        return std::nullopt;
    }
    JournalAnswer a;
    a.from = from->get<std::int64_t>();
    a.to = to->get<std::int64_t>();
    a.more = more->get<bool>();
    if (a.from < 1 || a.to < a.from || events->size() > mqtt_gateway::kMaxJournalAnswer) {
        return std::nullopt;
    }
    for (const json& e : *events) {
        std::optional<journal::Entry> entry = eventOf(site, e);
        // Ids must rise strictly, so a duplicate refuses the answer, but they may skip: for 4..5,
        // event 5 alone is accepted, and so is an empty list. What is absent from the range is
        // left for the caller to work out. Dereferencing siteEventId is valid because eventOf()
        // sets it in every entry it returns.
        if (!entry || *entry->siteEventId < a.from || *entry->siteEventId > a.to ||
            (!a.events.empty() && *entry->siteEventId <= *a.events.back().siteEventId)) {
            return std::nullopt;
        }
        a.events.push_back(std::move(*entry));
    }
    return a;
}

std::optional<CommandResult> parseCommandResult(const std::string& site,
                                                const std::string& payload) {
    const json j = parsed(payload);
    if (!j.is_object()) {
        return std::nullopt;
    }
    const auto ok = j.find("ok");
    // Only `ok` is required; the strings stay empty when the site leaves them out.
    if (ok == j.end() || !ok->is_boolean()) {
        return std::nullopt;
    }
    CommandResult r;
    r.site = site;
    r.ok = ok->get<bool>();
    if (!optionalString(j, "command", r.command) || !optionalString(j, "code", r.code) ||
        !optionalString(j, "reason", r.reason)) {
        return std::nullopt;
    }
    return r;
}

std::optional<bool> commandsOfClaim(const std::string& payload) {
    const json j = parsed(payload);
    if (!j.is_object()) {
        return std::nullopt;
    }
    const auto commands = j.find("commands");
    // An absent key is an answer, false, but a null or any other non-boolean is malformed and
    // gives none.
    if (commands == j.end()) {
        return false;
    }
    if (!commands->is_boolean()) {
        return std::nullopt;
    }
    return commands->get<bool>();
}

std::optional<Acknowledgement> parseAcknowledgement(const std::string& payload) {
    const json j = parsed(payload);
    if (!j.is_object()) {
        return std::nullopt;
    }
    Acknowledgement a;
    // Both names are required: optionalString() lets a missing one through as empty, and the tests
    // after it refuse that.
    if (!optionalString(j, "console", a.console) || !optionalString(j, "user", a.user) ||
        a.console.empty() || !validUser(a.user)) {
        return std::nullopt;
    }
    // `sites` must be there, though it may be an empty object; `silent` below may be absent, but
    // not null.
    const auto sites = j.find("sites");
    if (sites == j.end() || !sites->is_object()) {
        return std::nullopt;
    }
    for (const auto& [name, upTo] : sites->items()) {
        if (!validSite(name) || !upTo.is_number_integer()) {
            return std::nullopt;
        }
        a.upTo[name] = upTo.get<std::int64_t>();
    }
    if (const auto silent = j.find("silent"); silent != j.end()) {
        if (!silent->is_array()) {
            return std::nullopt;
        }
        for (const json& name : *silent) {
            if (!name.is_string() || !validSite(name.get<std::string>())) {
                return std::nullopt;
            }
            a.silent.push_back(name.get<std::string>());
        }
    }
    return a;
}

}  // namespace central
