#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrava_journal {

// The period a local date or time names, as UTC milliseconds: [begin, end).
struct Period {
    std::int64_t beginMs;
    std::int64_t endMs;
};

// Reads YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS (a space may stand for the T) in
// the local time zone. The period is the whole day, minute or second written, so that --to
// with a date takes that day in. Nothing else is accepted, nor a date that does not exist.
std::optional<Period> parseLocalTime(const std::string& text);

}  // namespace kestrava_journal
