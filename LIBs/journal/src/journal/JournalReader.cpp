#include "journal/JournalReader.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "journal/Schema.h"

namespace journal {

namespace {

// The WHERE clause is put together from fixed pieces; every value from the caller is bound.
class Query {
public:
    Query(const Filter& filter, std::optional<std::int64_t> after, Order order) {
        if (filter.fromMs) {
            add("time_ms >= ?", [v = *filter.fromMs](SQLite::Statement& s, int i) {
                s.bind(i, static_cast<std::int64_t>(v));
            });
        }
        if (filter.toMs) {
            add("time_ms < ?", [v = *filter.toMs](SQLite::Statement& s, int i) {
                s.bind(i, static_cast<std::int64_t>(v));
            });
        }
        if (filter.address) {
            add("address = ?",
                [v = *filter.address](SQLite::Statement& s, int i) { s.bind(i, v); });
        }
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
            add("instr(text, ?) > 0",
                [v = filter.text](SQLite::Statement& s, int i) { s.bind(i, v); });
        }
        if (after) {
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

std::optional<int> optionalInt(const SQLite::Column& column) {
    if (column.isNull()) {
        return std::nullopt;
    }
    return column.getInt();
}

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
    return e;
}

const char* kColumns =
    "SELECT id, time_ms, session, address, kind, number, state, text, line FROM events";

std::string orderBy(Order order) {
    return order == Order::NewestFirst ? " ORDER BY id DESC" : " ORDER BY id";
}

}  // namespace

JournalReader::JournalReader(const std::string& path) : db(openForReading(path)) {}

JournalReader::~JournalReader() = default;

std::vector<Entry> JournalReader::page(const Filter& filter, Order order,
                                       std::optional<std::int64_t> after, std::size_t limit) {
    const Query query(filter, after, order);
    SQLite::Statement s(
        *db, kColumns + query.where() + orderBy(order) + " LIMIT " + std::to_string(limit));
    query.bind(s);
    std::vector<Entry> entries;
    entries.reserve(limit);
    while (s.executeStep()) {
        entries.push_back(entryOf(s));
    }
    return entries;
}

std::int64_t JournalReader::count(const Filter& filter) {
    const Query query(filter, std::nullopt, Order::OldestFirst);
    SQLite::Statement s(*db, "SELECT count(*) FROM events" + query.where());
    query.bind(s);
    s.executeStep();
    return s.getColumn(0).getInt64();
}

void JournalReader::forEach(const Filter& filter, Order order,
                            const std::function<bool(const Entry&)>& visit) {
    const Query query(filter, std::nullopt, order);
    SQLite::Statement s(*db, kColumns + query.where() + orderBy(order));
    query.bind(s);
    while (s.executeStep()) {
        if (!visit(entryOf(s))) {
            return;
        }
    }
}

}  // namespace journal
