#include "journal/Schema.h"

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace journal {

namespace {

// Step i lifts a file from version i to i + 1. Append steps; never edit one that shipped.
const std::vector<std::function<void(SQLite::Database&)>>& migrations() {
    static const std::vector<std::function<void(SQLite::Database&)>> steps = {
        [](SQLite::Database& db) {
            db.exec(
                "CREATE TABLE IF NOT EXISTS sessions ("
                " id INTEGER PRIMARY KEY,"
                " started_ms INTEGER NOT NULL,"
                " port TEXT, protocol TEXT, program TEXT, host TEXT, user TEXT);"
                "CREATE TABLE IF NOT EXISTS events ("
                " id INTEGER PRIMARY KEY,"
                " time_ms INTEGER NOT NULL,"
                " session INTEGER NOT NULL,"
                " address INTEGER,"
                " kind TEXT NOT NULL,"
                " number INTEGER,"
                " state INTEGER,"
                " text TEXT NOT NULL,"
                " line TEXT NOT NULL);"
                "CREATE INDEX IF NOT EXISTS events_time ON events(time_ms);"
                "CREATE INDEX IF NOT EXISTS events_address ON events(address);"
                "CREATE INDEX IF NOT EXISTS events_kind ON events(kind);");
        },
        [](SQLite::Database& db) {
            db.exec(
                "CREATE TABLE IF NOT EXISTS deliveries ("
                " consumer TEXT PRIMARY KEY,"
                " last_id INTEGER NOT NULL,"
                " updated_ms INTEGER NOT NULL);");
        },
        // What a program message means, beside its Russian text; older rows have neither.
        [](SQLite::Database& db) {
            db.exec(
                "ALTER TABLE events ADD COLUMN message TEXT;"
                "ALTER TABLE events ADD COLUMN arguments TEXT;");
        },
        // A central console's journal holds the events of many sites, each once: a site's event
        // is known by its site and its id in the site's own journal, and the unique index is
        // what refuses a second delivery of it.
        [](SQLite::Database& db) {
            db.exec(
                "ALTER TABLE events ADD COLUMN site TEXT;"
                "ALTER TABLE events ADD COLUMN site_event_id INTEGER;"
                "CREATE UNIQUE INDEX IF NOT EXISTS events_site_event ON events(site, "
                "site_event_id) WHERE site_event_id IS NOT NULL;"
                "CREATE INDEX IF NOT EXISTS events_site ON events(site);");
        },
    };
    return steps;
}

int userVersion(SQLite::Database& db) {
    return db.execAndGet("PRAGMA user_version").getInt();
}

void migrate(SQLite::Database& db) {
    if (userVersion(db) == kSchemaVersion) {
        return;
    }
    // Two programs may open a new file at once: the write lock makes one of them migrate and
    // the other see the result.
    db.exec("BEGIN IMMEDIATE");
    try {
        int version = userVersion(db);
        if (version > kSchemaVersion) {
            throw NewerSchemaError(version);
        }
        for (; version < kSchemaVersion; ++version) {
            migrations()[static_cast<std::size_t>(version)](db);
        }
        db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
        db.exec("COMMIT");
    } catch (...) {
        try {
            db.exec("ROLLBACK");
        } catch (const SQLite::Exception&) {
        }
        throw;
    }
}

}  // namespace

NewerSchemaError::NewerSchemaError(int version)
    : std::runtime_error("schema version " + std::to_string(version) + " is newer than " +
                         std::to_string(kSchemaVersion)),
      version_(version) {}

namespace {

std::unique_ptr<SQLite::Database> openOnce(const std::string& path) {
    auto db = std::make_unique<SQLite::Database>(
        path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOFOLLOW, kBusyTimeoutMs);
    // One statement, so one snapshot: another monitor may be creating the tables meanwhile.
    SQLite::Statement look(*db,
                           "SELECT (SELECT user_version FROM pragma_user_version), "
                           "(SELECT count(*) FROM sqlite_master WHERE type = 'table')");
    look.executeStep();
    const int version = look.getColumn(0).getInt();
    const int tables = look.getColumn(1).getInt();
    look.reset();
    if (version > kSchemaVersion) {
        throw NewerSchemaError(version);
    }
    // A wrong path must not add our tables to another program's data.
    if (version == 0 && tables > 0) {
        throw ForeignDatabaseError();
    }
    // Only a file without tables takes the setting; it lets retention give space back.
    if (db->execAndGet("PRAGMA page_count").getInt64() == 0) {
        db->exec("PRAGMA auto_vacuum = INCREMENTAL");
    }
    if (db->execAndGet("PRAGMA journal_mode").getString() != "wal") {
        db->execAndGet("PRAGMA journal_mode = WAL");
    }
    db->exec("PRAGMA synchronous = NORMAL");
    const std::string check = db->execAndGet("PRAGMA quick_check(1)").getString();
    if (check != "ok") {
        throw SQLite::Exception("quick_check: " + check, SQLITE_CORRUPT);
    }
    migrate(*db);
    return db;
}

}  // namespace

std::unique_ptr<SQLite::Database> openForWriting(const std::string& path) {
    // While another monitor turns a new file to WAL, SQLite answers "locked" at once, without
    // waiting for the busy time-out; that moment passes, so the open is tried again.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        try {
            return openOnce(path);
        } catch (const SQLite::Exception& e) {
            const int code = e.getErrorCode() & 0xff;
            if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) ||
                std::chrono::steady_clock::now() >= deadline) {
                throw;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// The path as a URI's file name: only the characters a URI gives a meaning to are escaped.
std::string uriPath(const std::string& path) {
    std::string uri;
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[(static_cast<unsigned char>(c) >> 4) & 0x0F];
            uri += kHex[static_cast<unsigned char>(c) & 0x0F];
        } else {
            uri += c;
        }
    }
    return uri;
}

// Immutable reading ignores the write-ahead log, and where the folder is read-only SQLite
// cannot make the index it needs to read one. A private copy of the file and its log in a
// temporary folder can: SQLite replays the log into it, and the copy is gone once it is open.
std::unique_ptr<SQLite::Database> openPrivateCopy(const std::string& path) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "kestrava-journal-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw JournalError(path + ": its write-ahead log cannot be read in this read-only " +
                           "folder, and no temporary copy can be made in " + pattern + ": " +
                           std::strerror(errno) +
                           "; set TMPDIR to a writable folder, or copy the journal with its "
                           "-wal file to one");
    }
    const fs::path folder(pattern);
    struct Remove {
        fs::path at;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(at, ignored);
        }
    } remove{folder};
    const fs::path copy = folder / "journal.db";
    std::error_code error;
    fs::copy_file(path, copy, error);
    if (!error) {
        fs::copy_file(path + "-wal", copy.string() + "-wal", error);
    }
    if (error) {
        throw JournalError(path + ": its write-ahead log cannot be read in this read-only " +
                           "folder, and copying it to " + folder.string() +
                           " failed: " + error.message() +
                           "; set TMPDIR to a folder with room for a copy, or copy the journal "
                           "with its -wal file to a writable folder");
    }
    auto db =
        std::make_unique<SQLite::Database>(copy.string(), SQLite::OPEN_READWRITE, kBusyTimeoutMs);
    // Leaving WAL mode moves the log into the copy, after which the open file is all there is
    // to read and the folder can go.
    db->execAndGet("PRAGMA journal_mode = DELETE");
    db->exec("PRAGMA query_only = 1");
    db->tableExists("events");
    return db;
}

bool hasLog(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path + "-wal", error);
    return !error && size > 0;
}

enum class ReadMode { Writable, ReadOnly, Immutable };

std::unique_ptr<SQLite::Database> openToRead(const std::string& path, ReadMode mode) {
    std::unique_ptr<SQLite::Database> db;
    switch (mode) {
        case ReadMode::Writable:
            db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE, kBusyTimeoutMs);
            db->exec("PRAGMA query_only = 1");
            break;
        case ReadMode::ReadOnly:
            db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READONLY, kBusyTimeoutMs);
            break;
        case ReadMode::Immutable:
            if (hasLog(path)) {
                return openPrivateCopy(path);
            }
            db = std::make_unique<SQLite::Database>("file:" + uriPath(path) + "?immutable=1",
                                                    SQLite::OPEN_READONLY | SQLite::OPEN_URI,
                                                    kBusyTimeoutMs);
            break;
    }
    // The first read is where a WAL file shows whether it can be read this way.
    db->tableExists("events");
    return db;
}

}  // namespace

int schemaVersionOf(SQLite::Database& db) {
    return userVersion(db);
}

std::unique_ptr<SQLite::Database> openForReading(const std::string& path) {
    // A monitor killed while writing leaves a log that only a connection allowed to write can
    // recover, so where the file can be written the reader takes such a connection and forbids
    // itself to change anything. In a read-only folder, where the shared-memory index of the
    // log cannot be made, nobody can be writing: a file without a log is read as immutable,
    // one with a log from a private copy.
    std::unique_ptr<SQLite::Database> db;
    std::string firstError;
    for (ReadMode mode : {ReadMode::Writable, ReadMode::ReadOnly, ReadMode::Immutable}) {
        try {
            db = openToRead(path, mode);
            break;
        } catch (const SQLite::Exception& e) {
            const int code = e.getErrorCode() & 0xff;
            if (firstError.empty()) {
                firstError = e.what();
            }
            if (code != SQLITE_READONLY && code != SQLITE_CANTOPEN && code != SQLITE_PERM) {
                throw JournalError(path + ": " + e.what());
            }
        }
    }
    if (!db) {
        throw JournalError(path + ": " + firstError);
    }
    try {
        if (!db->tableExists("events")) {
            throw JournalError(path + ": not an event journal");
        }
        const int version = userVersion(*db);
        if (version > kSchemaVersion) {
            throw JournalError(path + ": written by a newer program (schema version " +
                               std::to_string(version) + ")");
        }
        // An older file is read as it is, without migrating it: the reader asks for the
        // columns that its version has (see schemaVersionOf).
    } catch (const SQLite::Exception& e) {
        throw JournalError(path + ": " + e.what());
    }
    return db;
}

}  // namespace journal
