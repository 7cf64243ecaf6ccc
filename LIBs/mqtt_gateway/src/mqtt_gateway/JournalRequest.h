#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace mqtt_gateway {

// A central console that finds a site's event ids skipping asks the site for the range it
// missed; the site answers from its journal, read-only, on a topic of the console's own.
//
// kestrava/<site>/journal/request: {"from": N, "to": M, "reply": "kestrava-central/reply/..."}.
// The reply topic must lie under kJournalReplyPrefix, where the broker's ACL lets the sites
// write and only each console read its own: an answer is never published anywhere else, so a
// request cannot make a site write into another site's topics or a console's acknowledgements.
// Anything else (not JSON, a field missing, unknown or of the wrong type, from < 1, to < from, a
// wildcard or NUL in the topic, more than kMaxCommandBytes) is refused whole, and not answered.
inline constexpr const char* kJournalReplyPrefix = "kestrava-central/reply/";
// The most events one answer carries; the rest is asked for again.
inline constexpr std::size_t kMaxJournalAnswer = 1000;

struct JournalRequest {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::string reply;
};

std::optional<JournalRequest> parseJournalRequest(const std::string& payload);

// The answer, one message on the reply topic, QoS 1:
// {"from": N, "to": K, "more": bool, "events": [the events as on kestrava/<site>/events]}.
// It covers N to K (K <= M, at most kMaxJournalAnswer events); "more" says that K < M and the
// asker should ask again from K + 1. An id of the range that is not among the events is no
// longer in the site's journal.

}  // namespace mqtt_gateway
