/*
 * Checks a journal request in stages, size and shape first and values last, and gives nothing back
 * as soon as one check fails.
 */
#include "mqtt_gateway/JournalRequest.h"

#include <nlohmann/json.hpp>

#include "mqtt_gateway/Command.h"

namespace mqtt_gateway {

std::optional<JournalRequest> parseJournalRequest(const std::string& payload) {
    if (payload.size() > kMaxCommandBytes || payload.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
    // Text that is not JSON parses to a discarded value, which is no object; with exactly three
    // members required, finding the three names below leaves no room for an unknown one.
    if (!j.is_object() || j.size() != 3) {
        return std::nullopt;
    }
    const auto from = j.find("from");
    const auto to = j.find("to");
    const auto reply = j.find("reply");
    if (from == j.end() || to == j.end() || reply == j.end() || !from->is_number_integer() ||
        !to->is_number_integer() || !reply->is_string()) {
        return std::nullopt;
    }
    JournalRequest r{from->get<std::int64_t>(), to->get<std::int64_t>(), reply->get<std::string>()};
    const std::string prefix = kJournalReplyPrefix;
    // The prefix alone is no reply topic: something must follow it.
    if (r.from < 1 || r.to < r.from || r.reply.size() <= prefix.size() ||
        r.reply.compare(0, prefix.size(), prefix) != 0 ||
        r.reply.find_first_of("+#") != std::string::npos) {
        return std::nullopt;
    }
    return r;
}

}  // namespace mqtt_gateway
