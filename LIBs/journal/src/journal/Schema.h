#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace SQLite {
class Database;
}

namespace journal {

// The version this program writes, kept in PRAGMA user_version. Each step of `migrate` in
// Schema.cpp lifts a file by one version, so a file of any older version opens.
inline constexpr int kSchemaVersion = 4;

// A file whose schema is newer than this program's: it is left as it is.
class NewerSchemaError : public std::runtime_error {
public:
    explicit NewerSchemaError(int version);
    int version() const { return version_; }

private:
    int version_;
};

// A database of some other program: it holds tables, none of them ours. It is left as it is.
class ForeignDatabaseError : public std::runtime_error {
public:
    ForeignDatabaseError() : std::runtime_error("a database of another program") {}
};

// A file that cannot be read as a journal: missing, not a database, damaged or not ours.
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kBusyTimeoutMs = 5000;

// Opens or creates `path` for writing, in WAL mode with synchronous=NORMAL (a commit survives
// a crash of the program, not of the system) and a busy time-out, so that a window and a
// service write one file. Checks the file (quick_check) and brings its schema up to date.
// Throws SQLite::Exception (with SQLite's result code), NewerSchemaError or
// ForeignDatabaseError.
std::unique_ptr<SQLite::Database> openForWriting(const std::string& path);

// The file's schema version; version 3 added the `message` and `arguments` columns, version 4
// `site` and `site_event_id`.
int schemaVersionOf(SQLite::Database& db);

// Opens an existing journal read-only; throws JournalError with a message naming the file.
std::unique_ptr<SQLite::Database> openForReading(const std::string& path);

}  // namespace journal
