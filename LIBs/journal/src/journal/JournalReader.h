#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/Entry.h"
#include "journal/Render.h"

namespace SQLite {
class Database;
}

namespace journal {

// What to select; an empty field selects everything.
struct Filter {
    std::optional<std::int64_t> fromMs;  // time_ms >= fromMs
    std::optional<std::int64_t> toMs;    // time_ms <  toMs
    std::optional<int> address;
    std::vector<std::string> kinds;         // any of them
    std::string site;                       // a central console's site, matched exactly
    std::string text;                       // a substring of the text, matched as it is
    Language language = Language::Russian;  // of the text `text` is looked for in
};

enum class Order { OldestFirst, NewestFirst };

// Read-only queries over a journal file, safe beside a writer of the same file. Pages are
// taken by id (keyset), so the next page costs the same at any depth: pass the last id of a
// page as `after` to get the next one.
class JournalReader {
public:
    // Throws JournalError when the file cannot be opened or is not a journal.
    explicit JournalReader(const std::string& path);
    ~JournalReader();

    std::vector<Entry> page(const Filter& filter, Order order, std::optional<std::int64_t> after,
                            std::size_t limit);
    std::int64_t count(const Filter& filter);
    // Every selected entry in order, without holding them all; stops when `visit` returns false.
    void forEach(const Filter& filter, Order order, const std::function<bool(const Entry&)>& visit);
    // The sites the file holds events of, in byte order; none in a monitor's own journal. One
    // look into the site index per site, however many events each has.
    std::vector<std::string> sites();
    // Per site, the highest of its own journal ids the file holds: where a central console
    // takes up each site's events again after a restart.
    std::map<std::string, std::int64_t> lastSiteEventIds();

private:
    std::unique_ptr<SQLite::Database> db;
    bool messageColumns;
    bool siteColumns;
    std::string columns;
};

// The `arguments` column's JSON array as strings; none for an empty or malformed value.
std::vector<std::string> argumentsOf(const std::string& stored);

}  // namespace journal
