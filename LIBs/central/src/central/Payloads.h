#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "central/Console.h"
#include "journal/Entry.h"

namespace central {

// What the console reads from the broker, one parser per topic. Everything here comes from
// outside: a payload that is not what a site's monitor publishes is refused whole (none), and
// the console counts it and goes on; nothing here throws.

// Where the consoles on one broker tell each other of an acknowledgement. Outside kestrava/,
// where any word may be a site's name.
inline constexpr const char* kAcknowledgementTopic = "kestrava-central/ack";

// The longest payload looked at: an event or a device state is well under a kilobyte.
inline constexpr std::size_t kMaxPayload = 16 * 1024;

// kestrava/<site>/<what>: the site a valid site name (as a site's monitor accepts it, at most
// kMaxSiteChars), a device's address 0-127 in plain digits.
inline constexpr std::size_t kMaxSiteChars = 64;
struct SiteTopic {
    enum class Kind { Status, Link, Monitor, Device, Event, CommandResult };
    std::string site;
    Kind kind = Kind::Status;
    int address = -1;  // Device only
};
std::optional<SiteTopic> parseSiteTopic(const std::string& topic);

// One event as a site's gateway publishes it (journal::jsonRecord). It must have a positive
// id, a time and a kind; an address, if any, is 0-127; the rest has the types the journal
// gives it. The result's site and siteEventId are set, its id is 0 (the console's journal
// gives its own).
std::optional<journal::Entry> parseEvent(const std::string& site, const std::string& payload);

// Where a site answers this console's requests for a range of its journal
// (mqtt_gateway/JournalRequest.h): kestrava-central/reply/<console's client id>/<site>.
std::string replyTopicPrefix(const std::string& clientId);
// The site of a reply topic under `prefix`, none when it is not one (or names no valid site).
std::optional<std::string> replySite(const std::string& prefix, const std::string& topic);

// An answer carries up to a thousand events: far above what a topic of its own may hold.
inline constexpr std::size_t kMaxAnswerPayload = 4 * 1024 * 1024;

// A site's answer to a request for the range of its journal from..to. Every event must be one
// parseEvent accepts with an id in the range, in increasing order; otherwise the whole answer is
// refused.
struct JournalAnswer {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool more = false;
    std::vector<journal::Entry> events;
};
std::optional<JournalAnswer> parseJournalAnswer(const std::string& site,
                                                const std::string& payload);

// A site's answer on command/result: ok, and for a refusal its code and Russian reason.
std::optional<CommandResult> parseCommandResult(const std::string& site,
                                                const std::string& payload);

// Whether the monitor that claims the site (its retained `monitor`) obeys commands; false
// when it does not say (a monitor older than the console).
std::optional<bool> commandsOfClaim(const std::string& payload);

// What one console tells the others when its operator acknowledges: who, and per site up to
// which of the site's event ids the alarms were seen; the sites whose silence was seen.
struct Acknowledgement {
    std::string console;
    std::string user;
    std::map<std::string, std::int64_t> upTo;
    std::vector<std::string> silent;
};
std::optional<Acknowledgement> parseAcknowledgement(const std::string& payload);

}  // namespace central
