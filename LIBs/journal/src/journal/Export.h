#pragma once

#include <cstdint>
#include <string>

#include "journal/Entry.h"

namespace journal {

// The three forms of the journal's export. Each returns one record with its line ending.

// The log line as the monitor showed it; a site's event has its site before it ("north: [..]").
std::string textRecord(const Entry& entry);

// CSV after RFC 4180: UTF-8, CRLF line ends, fields quoted when they hold a comma, a quote or
// a line break. `time` is local time (YYYY-MM-DD HH:MM:SS) for a spreadsheet; time_ms is exact.
// `site` came later than the other columns and is the last, so readers of the earlier ones
// keep working; it is empty for a monitor's own events.
// A window showing a monitor's own journal, which has no sites, may leave the column out.
enum class CsvSite { Column, NoColumn };
std::string csvHeader(CsvSite site = CsvSite::Column);
std::string csvRecord(const Entry& entry, CsvSite site = CsvSite::Column);
// A byte order mark lets a spreadsheet recognise UTF-8 without asking.
inline constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

// One JSON object per line with the journal's fields, absent values as null, plus `time` in
// ISO 8601 UTC for log shippers; `message` and `arguments` (an array of strings) say what a
// program message means, and are null for every other row; `site` and `site_event_id` name a
// site's event in a central console's journal, and are null for a monitor's own.
std::string jsonRecord(const Entry& entry);

// YYYY-MM-DD HH:MM:SS in local time, and YYYY-MM-DDTHH:MM:SS.mmmZ in UTC.
std::string localTimeText(std::int64_t timeMs);
std::string utcIsoText(std::int64_t timeMs);

}  // namespace journal
