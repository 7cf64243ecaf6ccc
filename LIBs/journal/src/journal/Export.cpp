/*
 * Turns one Entry into one finished record of text, CSV or JSON and keeps nothing between calls,
 * so a caller can write records out one at a time. Both time texts pass through floorDiv first,
 * which keeps times before 1970 right.
 */
#include "journal/Export.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace journal {

namespace {

std::string csvField(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        return value;
    }
    // Quotes inside are doubled, so a"b becomes "a""b".
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string optionalText(const std::optional<int>& value) {
    return value ? std::to_string(*value) : std::string();
}

nlohmann::json optionalJson(const std::optional<int>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Rounds down where C++ division rounds towards zero: -1 / 1000 is 0 with remainder -1, the signs
// differ, so the result is -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

std::string localTimeText(std::int64_t timeMs) {
    const std::time_t seconds = static_cast<std::time_t>(floorDiv(timeMs, 1000));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string utcIsoText(std::int64_t timeMs) {
    const std::time_t seconds = static_cast<std::time_t>(floorDiv(timeMs, 1000));
    // Rounding down keeps this within 0 to 999. For timeMs -1 the seconds are -1 and ms is -1 +
    // 1000 = 999, giving 1969-12-31T23:59:59.999Z.
    const int ms = static_cast<int>(timeMs - static_cast<std::int64_t>(seconds) * 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // strftime returned the length it wrote, so the milliseconds start on its terminator.
    std::snprintf(text + n, sizeof text - n, ".%03dZ", ms);
    return text;
}

std::string textRecord(const Entry& entry) {
    if (entry.site.empty()) {
        return entry.line + "\n";
    }
    return entry.site + ": " + entry.line + "\n";
}

// Pass the same site value here and to csvRecord, or the header and the rows differ by a column.
std::string csvHeader(CsvSite site) {
    return site == CsvSite::Column
               ? "id,time,time_ms,session,address,kind,number,state,text,line,site\r\n"
               : "id,time,time_ms,session,address,kind,number,state,text,line\r\n";
}

std::string csvRecord(const Entry& e, CsvSite site) {
    // Numbers and the local time hold no comma, quote or line break, so they need no csvField. An
    // absent number leaves its field empty.
    return std::to_string(e.id) + "," + localTimeText(e.timeMs) + "," + std::to_string(e.timeMs) +
           "," + std::to_string(e.session) + "," + optionalText(e.address) + "," +
           csvField(e.kind) + "," + optionalText(e.number) + "," + optionalText(e.state) + "," +
           csvField(e.text) + "," + csvField(e.line) +
           (site == CsvSite::Column ? "," + csvField(e.site) : std::string()) + "\r\n";
}

std::string jsonRecord(const Entry& e) {
    // Field order follows the table's columns, so a reader sees the schema.
    nlohmann::ordered_json j;
    j["id"] = e.id;
    j["time_ms"] = e.timeMs;
    j["time"] = utcIsoText(e.timeMs);
    j["session"] = e.session;
    j["address"] = optionalJson(e.address);
    j["kind"] = e.kind;
    j["number"] = optionalJson(e.number);
    j["state"] = optionalJson(e.state);
    j["text"] = e.text;
    j["line"] = e.line;
    // What a program message means, for a reader that words it itself: none for the other rows.
    if (e.message.empty()) {
        j["message"] = nullptr;
        j["arguments"] = nullptr;
    } else {
        j["message"] = e.message;
        // A message without arguments gives an empty array here, which differs from the null of a
        // row without a message.
        j["arguments"] = e.arguments;
    }
    j["site"] = e.site.empty() ? nlohmann::json(nullptr) : nlohmann::json(e.site);
    j["site_event_id"] = e.siteEventId ? nlohmann::json(*e.siteEventId) : nlohmann::json(nullptr);
    // Invalid UTF-8 in a text must not throw in the middle of a listing.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace journal
