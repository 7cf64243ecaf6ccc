/*
 * Reads a journal file through SQLite, as filtered pages, counts, row-by-row walks and lookups by
 * site. The constructor opens the file, learns from its schema version which columns exist and
 * registers an SQL function that words a row in English; the queries rely on all three. Query
 * turns a Filter into a WHERE clause plus the binders for its placeholders, and entryOf() turns a
 * result row into an Entry by column position, so it must agree with the list columnsOf() builds.
 */
#include "journal/JournalReader.h"

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>

#include "journal/Schema.h"

namespace journal {

namespace {

// Used both to register the function and to call it in the SQL that Query builds, so the two
// cannot drift apart.
const char* const kEnglishText = "kestrava_english_text";

// The English text of a row, for the text filter: kind, number, state, text, message, arguments.
void englishText(sqlite3_context* context, int, sqlite3_value** values) {
    // SQLite hands back a null pointer for an SQL NULL, as passed for the message and arguments of
    // an older file; it becomes an empty string.
    const auto textOf = [](sqlite3_value* value) {
        const unsigned char* text = sqlite3_value_text(value);
        return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
    };
    const auto intOf = [](sqlite3_value* value) -> std::optional<int> {
        if (sqlite3_value_type(value) == SQLITE_NULL) {
            return std::nullopt;
        }
        return sqlite3_value_int(value);
    };
    // Nothing may be thrown through SQLite's C frames.
    try {
        // The positions follow the argument order in Query's SQL, and the registration fixes their
        // number at six. Changing one means changing all three places.
        Entry e;
        e.kind = textOf(values[0]);
        e.number = intOf(values[1]);
        e.state = intOf(values[2]);
        e.text = textOf(values[3]);
        e.message = textOf(values[4]);
        e.arguments = argumentsOf(textOf(values[5]));
        const std::string shown = renderText(e, Language::English);
        // SQLITE_TRANSIENT makes SQLite take its own copy, needed because the string is destroyed
        // when this block ends.
        sqlite3_result_text(context, shown.c_str(), static_cast<int>(shown.size()),
                            SQLITE_TRANSIENT);
    } catch (const std::exception&) {
        // Whatever was thrown, the running statement fails with an out-of-memory error instead of
        // treating the row as no match.
        sqlite3_result_error_nomem(context);
    }
}

// The WHERE clause is put together from fixed pieces; every value from the caller is bound.
class Query {
public:
    // Keeps one binder per placeholder, in the order the placeholders appear in the text. A start
    // time and two kinds give " WHERE time_ms >= ? AND kind IN (?, ?)" and three binders, for
    // positions 1, 2 and 3. The binders hold copies of the values, so they do not depend on the
    // filter staying alive.
    Query(const Filter& filter, std::optional<std::int64_t> after, Order order, bool messageColumns,
          bool siteColumns) {
        if (filter.fromMs) {
            add("time_ms >= ?", [v = *filter.fromMs](SQLite::Statement& s, int i) {
                s.bind(i, static_cast<std::int64_t>(v));
            });
        }
        // The end is exclusive while the start is inclusive, so ranges that touch share no row.
        if (filter.toMs) {
            add("time_ms < ?", [v = *filter.toMs](SQLite::Statement& s, int i) {
                s.bind(i, static_cast<std::int64_t>(v));
            });
        }
        if (filter.address) {
            add("address = ?",
                [v = *filter.address](SQLite::Statement& s, int i) { s.bind(i, v); });
        }
        // Comparing NULL with anything is never true, so an older file gives no rows, and the
        // placeholder is still there for the binder.
        if (!filter.site.empty()) {
            // A file older than the site columns holds no site's events.
            add(siteColumns ? "site = ?" : "NULL = ?",
                [v = filter.site](SQLite::Statement& s, int i) { s.bind(i, v); });
        }
        // One clause takes several values here, so clauses and binders are filled directly rather
        // than through add(), which pairs one with one.
        if (!filter.kinds.empty()) {
            std::string in = "kind IN (";
            for (std::size_t k = 0; k < filter.kinds.size(); ++k) {
                in += k == 0 ? "?" : ", ?";
            }
            in += ")";
            clauses.push_back(in);
            for (const std::string& kind : filter.kinds) {
                binders.push_back([kind](SQLite::Statement& s, int i) { s.bind(i, kind); });
            }
        }
        if (!filter.text.empty()) {
            // The Russian text is the stored one; another language's is worded row by row, as
            // the reader sees it, so that what is found is what is shown.
            const std::string shown =
                filter.language == Language::Russian ? std::string("text")
                : messageColumns
                    ? std::string(kEnglishText) + "(kind, number, state, text, message, arguments)"
                    : std::string(kEnglishText) + "(kind, number, state, text, NULL, NULL)";
            // instr() looks for the exact text, case included; % and _ have no special meaning as
            // they would with LIKE.
            add("instr(" + shown + ", ?) > 0",
                [v = filter.text](SQLite::Statement& s, int i) { s.bind(i, v); });
        }
        if (after) {
            // The comparison is strict, so the row with the given id is not repeated: newest first
            // after id 41 continues with 40 or the next lower id present.
            add(order == Order::NewestFirst ? "id < ?" : "id > ?",
                [v = *after](SQLite::Statement& s, int i) {
                    s.bind(i, static_cast<std::int64_t>(v));
                });
        }
    }

    std::string where() const {
        std::string text;
        for (const std::string& c : clauses) {
            text += text.empty() ? " WHERE " : " AND ";
            text += c;
        }
        return text;
    }

    void bind(SQLite::Statement& statement) const {
        for (std::size_t i = 0; i < binders.size(); ++i) {
            // SQLite numbers its parameters from 1, the vector from 0.
            binders[i](statement, static_cast<int>(i + 1));
        }
    }

private:
    void add(std::string clause, std::function<void(SQLite::Statement&, int)> binder) {
        clauses.push_back(std::move(clause));
        binders.push_back(std::move(binder));
    }

    std::vector<std::string> clauses;
    std::vector<std::function<void(SQLite::Statement&, int)>> binders;
};

// Keeps a stored NULL apart from a stored 0.
std::optional<int> optionalInt(const SQLite::Column& column) {
    if (column.isNull()) {
        return std::nullopt;
    }
    return column.getInt();
}

}  // namespace

std::vector<std::string> argumentsOf(const std::string& stored) {
    std::vector<std::string> arguments;
    if (stored.empty()) {
        return arguments;
    }
    // Written by us, yet a file can be edited: anything but an array of strings is no arguments,
    // and the row is then worded from its text.
    const nlohmann::json json = nlohmann::json::parse(stored, nullptr, false);
    // With exceptions turned off, text that does not parse gives a discarded value, which is not
    // an array either and so ends here too.
    if (!json.is_array()) {
        return arguments;
    }
    for (const auto& item : json) {
        if (!item.is_string()) {
            // Drops the strings already gathered as well: ["a", 1] gives no arguments, not just
            // "a".
            return {};
        }
        arguments.push_back(item.get<std::string>());
    }
    return arguments;
}

namespace {

Entry entryOf(SQLite::Statement& s) {
    Entry e;
    e.id = s.getColumn(0).getInt64();
    e.timeMs = s.getColumn(1).getInt64();
    e.session = s.getColumn(2).getInt64();
    e.address = optionalInt(s.getColumn(3));
    e.kind = s.getColumn(4).getString();
    e.number = optionalInt(s.getColumn(5));
    e.state = optionalInt(s.getColumn(6));
    e.text = s.getColumn(7).getString();
    e.line = s.getColumn(8).getString();
    e.message = s.getColumn(9).getString();
    e.arguments = argumentsOf(s.getColumn(10).getString());
    e.site = s.getColumn(11).getString();
    if (!s.getColumn(12).isNull()) {
        e.siteEventId = s.getColumn(12).getInt64();
    }
    return e;
}

// A file older than the message or the site columns is read without them: its rows have none.
std::string columnsOf(bool messageColumns, bool siteColumns) {
    // The NULL placeholders keep all thirteen columns in place, so entryOf() can read site at
    // position 11 whatever the file's version.
    return std::string("SELECT id, time_ms, session, address, kind, number, state, text, line, ") +
           (messageColumns ? "message, arguments, " : "NULL, NULL, ") +
           (siteColumns ? "site, site_event_id" : "NULL, NULL") + " FROM events";
}

std::string orderBy(Order order) {
    return order == Order::NewestFirst ? " ORDER BY id DESC" : " ORDER BY id";
}

}  // namespace

// The later members are computed from the earlier ones, so their declaration order in the class
// matters. A file of schema version 3 has the message columns but not the site columns.
JournalReader::JournalReader(const std::string& path)
    : db(openForReading(path)),
      messageColumns(schemaVersionOf(*db) >= 3),
      siteColumns(schemaVersionOf(*db) >= 4),
      columns(columnsOf(messageColumns, siteColumns)) {
    // The function belongs to this connection only, so it must be registered before any query
    // filters on English text.
    const int rc = sqlite3_create_function_v2(db->getHandle(), kEnglishText, 6,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                              englishText, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        throw JournalError(path + ": " + sqlite3_errstr(rc));
    }
}

JournalReader::~JournalReader() = default;

// To get the next page, pass the id of the last entry as after, with the same filter and order.
// Room for limit entries is reserved before any row is read.
std::vector<Entry> JournalReader::page(const Filter& filter, Order order,
                                       std::optional<std::int64_t> after, std::size_t limit) {
    const Query query(filter, after, order, messageColumns, siteColumns);
    SQLite::Statement s(
        *db, columns + query.where() + orderBy(order) + " LIMIT " + std::to_string(limit));
    query.bind(s);
    std::vector<Entry> entries;
    entries.reserve(limit);
    while (s.executeStep()) {
        entries.push_back(entryOf(s));
    }
    return entries;
}

std::int64_t JournalReader::count(const Filter& filter) {
    const Query query(filter, std::nullopt, Order::OldestFirst, messageColumns, siteColumns);
    SQLite::Statement s(*db, "SELECT count(*) FROM events" + query.where());
    query.bind(s);
    // count(*) without grouping gives exactly one row, 0 when nothing matches, so the step's
    // result needs no check.
    s.executeStep();
    return s.getColumn(0).getInt64();
}

// Hands over rows as they are read, without collecting them, so a long journal does not have to
// fit in memory. The walk ends early when visit returns false, and the statement stays open while
// visit runs.
void JournalReader::forEach(const Filter& filter, Order order,
                            const std::function<bool(const Entry&)>& visit) {
    const Query query(filter, std::nullopt, order, messageColumns, siteColumns);
    SQLite::Statement s(*db, columns + query.where() + orderBy(order));
    query.bind(s);
    while (s.executeStep()) {
        if (!visit(entryOf(s))) {
            return;
        }
    }
}

std::vector<std::string> JournalReader::sites() {
    std::vector<std::string> found;
    if (!siteColumns) {
        return found;
    }
    // The next site after the last one found, until there is none: each is a seek in the index.
    SQLite::Statement next(*db, "SELECT min(site) FROM events WHERE site > ?");
    next.bind(1, std::string());
    // min() gives a row even when nothing matches, holding NULL, and that ends the loop. With
    // sites A and B the steps give A, B and then NULL.
    while (next.executeStep() && !next.getColumn(0).isNull()) {
        found.push_back(next.getColumn(0).getString());
        // SQLite refuses to bind a statement that has been stepped and not reset, so the reset
        // must come first.
        next.reset();
        next.bind(1, found.back());
    }
    return found;
}

// Maps each site to its highest site event id; a site whose rows all lack one is left out rather
// than given 0.
std::map<std::string, std::int64_t> JournalReader::lastSiteEventIds() {
    std::map<std::string, std::int64_t> last;
    if (!siteColumns) {
        return last;
    }
    // A seek in the site event index per site.
    SQLite::Statement highest(*db,
                              "SELECT max(site_event_id) FROM events WHERE site = ? AND "
                              "site_event_id IS NOT NULL");
    for (const std::string& site : sites()) {
        highest.bind(1, site);
        if (highest.executeStep() && !highest.getColumn(0).isNull()) {
            last[site] = highest.getColumn(0).getInt64();
        }
        // Runs whether or not an id was found, so that the next pass can bind its site.
        highest.reset();
    }
    return last;
}

}  // namespace journal
