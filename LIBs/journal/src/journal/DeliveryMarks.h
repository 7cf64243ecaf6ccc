#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace SQLite {
class Database;
}

namespace journal {

// How far a consumer of the journal (a gateway to a broker, one per site and broker) got: the
// last event id its receiver acknowledged. Kept in the journal file itself, so that a monitor
// restarted after a crash resends exactly what was not acknowledged, and a copy of the file
// carries its marks along.
class DeliveryMarks {
public:
    // Opens the journal for writing (creating or lifting its schema like the journal does);
    // throws SQLite::Exception, NewerSchemaError or ForeignDatabaseError.
    explicit DeliveryMarks(const std::string& path);
    ~DeliveryMarks();

    // None when the consumer never stored a mark in this file.
    std::optional<std::int64_t> get(const std::string& consumer);
    void set(const std::string& consumer, std::int64_t lastId, std::int64_t nowMs);
    // The highest event id in the file, 0 when it holds none.
    std::int64_t lastEventId();

private:
    std::unique_ptr<SQLite::Database> db;
};

}  // namespace journal
