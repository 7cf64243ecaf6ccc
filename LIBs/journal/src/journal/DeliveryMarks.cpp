/*
 * Reads and writes one row per consumer in the journal's deliveries table, over a connection of
 * its own that openForWriting prepares.
 */
#include "journal/DeliveryMarks.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "journal/Schema.h"

namespace journal {

DeliveryMarks::DeliveryMarks(const std::string& path) : db(openForWriting(path)) {}

// Defined here because the header only forward-declares SQLite::Database, and unique_ptr needs the
// full type to delete it.
DeliveryMarks::~DeliveryMarks() = default;

std::optional<std::int64_t> DeliveryMarks::get(const std::string& consumer) {
    SQLite::Statement s(*db, "SELECT last_id FROM deliveries WHERE consumer = ?");
    s.bind(1, consumer);
    if (!s.executeStep()) {
        return std::nullopt;
    }
    return s.getColumn(0).getInt64();
}

// Replaces the stored mark even when lastId is lower.
void DeliveryMarks::set(const std::string& consumer, std::int64_t lastId, std::int64_t nowMs) {
    SQLite::Statement s(*db,
                        "INSERT INTO deliveries (consumer, last_id, updated_ms) VALUES (?, ?, ?) "
                        "ON CONFLICT(consumer) DO UPDATE SET last_id = excluded.last_id, "
                        "updated_ms = excluded.updated_ms");
    s.bind(1, consumer);
    s.bind(2, static_cast<std::int64_t>(lastId));
    s.bind(3, static_cast<std::int64_t>(nowMs));
    s.exec();
}

std::int64_t DeliveryMarks::lastEventId() {
    // max over no rows is NULL, which coalesce turns into 0.
    return db->execAndGet("SELECT coalesce(max(id), 0) FROM events").getInt64();
}

}  // namespace journal
