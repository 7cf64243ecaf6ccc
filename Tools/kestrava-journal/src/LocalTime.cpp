/*
 * Turns a written local date or time into a half-open period of UTC milliseconds. The text's
 * length and form choose the unit, then digits, separators and ranges are checked before localMs
 * lets mktime apply the time zone and refuse impossible dates. The unit finally decides how far
 * the end lies from the beginning.
 */
#include "LocalTime.h"

#include <cstdio>
#include <ctime>

namespace kestrava_journal {

namespace {

// Works on a copy that mktime normalizes in place, so the wanted fields are kept for comparison;
// -1 for tm_isdst leaves the choice of summer time to the library.
std::optional<std::int64_t> localMs(std::tm fields) {
    const std::tm wanted = fields;
    fields.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    // mktime carries 30 February over into March; such a date was not a date.
    if (fields.tm_year != wanted.tm_year || fields.tm_mon != wanted.tm_mon ||
        fields.tm_mday != wanted.tm_mday) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(seconds) * 1000;
}

}  // namespace

std::optional<Period> parseLocalTime(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0;
    int used = 0;
    enum { Day, Minute, Second } unit;
    // sscanf succeeds on a mere prefix, so %n must also equal the whole length: 2024-03-05T10:30
    // gives three fields here but used is 10 against 16, and the next form takes it. The fixed
    // lengths also refuse 2024-3-5 and make the indexes below valid.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) == 3 &&
        used == static_cast<int>(text.size()) && used == 10) {
        unit = Day;
    } else if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &year, &month, &day, &separator,
                           &hour, &minute, &used) == 6 &&
               used == static_cast<int>(text.size()) && used == 16) {
        unit = Minute;
    } else if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day,
                           &separator, &hour, &minute, &second, &used) == 7 &&
               used == static_cast<int>(text.size()) && used == 19) {
        unit = Second;
    } else {
        return std::nullopt;
    }
    // Digits only, where sscanf would also take signs and blanks.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
    }
    if (text[4] != '-' || text[7] != '-' || (unit != Day && separator != 'T' && separator != ' ')) {
        return std::nullopt;
    }
    // localMs compares the date alone, so 10:60 would otherwise pass as 11:00.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 ||
        hour < 0 || minute < 0 || second < 0) {
        return std::nullopt;
    }
    if (unit != Day) {
        for (std::size_t i : {11, 12, 14, 15}) {
            if (text[i] < '0' || text[i] > '9') {
                return std::nullopt;
            }
        }
    }
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    const std::optional<std::int64_t> begin = localMs(fields);
    if (!begin) {
        return std::nullopt;
    }
    if (unit == Day) {
        // The next midnight, not 24 hours on: a day of a clock change is 23 or 25 hours long.
        std::tm next = fields;
        // Day 32 of January is fine here: mktime carries it into 1 February.
        next.tm_mday += 1;
        next.tm_isdst = -1;
        const std::time_t end = std::mktime(&next);
        return Period{*begin, static_cast<std::int64_t>(end) * 1000};
    }
    // A minute written as 10:30 ends at 10:31, which is itself outside the period.
    return Period{*begin, *begin + (unit == Minute ? 60000 : 1000)};
}

}  // namespace kestrava_journal
