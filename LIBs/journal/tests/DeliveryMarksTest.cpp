#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "journal/DeliveryMarks.h"
#include "journal/Journal.h"
#include "journal/JournalReader.h"
#include "journal/Schema.h"
#include "journal/TestSupport.h"

using namespace journal;
using journal::testing::optionsFor;
using journal::testing::TempDir;

namespace {

// A file as the first released version wrote it, with one event in it.
void writeVersionOneFile(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "PRAGMA journal_mode = WAL;"
        "CREATE TABLE sessions (id INTEGER PRIMARY KEY, started_ms INTEGER NOT NULL,"
        " port TEXT, protocol TEXT, program TEXT, host TEXT, user TEXT);"
        "CREATE TABLE events (id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL,"
        " session INTEGER NOT NULL, address INTEGER, kind TEXT NOT NULL, number INTEGER,"
        " state INTEGER, text TEXT NOT NULL, line TEXT NOT NULL);"
        "CREATE INDEX events_time ON events(time_ms);"
        "CREATE INDEX events_address ON events(address);"
        "CREATE INDEX events_kind ON events(kind);"
        "INSERT INTO sessions VALUES (1, 1765800000000, '/dev/ttyUSB0', 'new', 'kestrava-cli',"
        " 'post', 'guard');"
        "INSERT INTO events VALUES (1, 1765800000000, 1, 5, 'loop', 1, 6, 'Шлейф 1 - пожар',"
        " 'line');"
        "PRAGMA user_version = 1;");
}

}  // namespace

TEST(DeliveryMarks, VersionOneFileIsLiftedKeepingItsEventsAndTakesMarks) {
    TempDir dir;
    const std::string path = dir.file("j.db");
    writeVersionOneFile(path);
    {
        // The older file reads as it is, before any writer lifted it.
        JournalReader reader(path);
        EXPECT_EQ(reader.count({}), 1);
    }
    {
        Journal journal(optionsFor(path));
        journal.open();
        EXPECT_TRUE(journal.isWriting());
        Entry e;
        e.timeMs = 1765800001000;
        e.kind = kind::Tamper;
        e.address = 5;
        e.text = "Тампер";
        ASSERT_TRUE(journal.record(e));
        EXPECT_EQ(e.id, 2);
    }
    {
        SQLite::Database db(path);
        EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), kSchemaVersion);
        EXPECT_TRUE(db.tableExists("deliveries"));
    }
    DeliveryMarks marks(path);
    EXPECT_EQ(marks.lastEventId(), 2);
    EXPECT_FALSE(marks.get("mqtt://broker:1883/kestrava/a").has_value());
    marks.set("mqtt://broker:1883/kestrava/a", 1, 1765800002000);
    marks.set("mqtt://broker:1883/kestrava/b", 2, 1765800002000);
    marks.set("mqtt://broker:1883/kestrava/a", 2, 1765800003000);

    DeliveryMarks again(path);
    EXPECT_EQ(again.get("mqtt://broker:1883/kestrava/a"), std::optional<std::int64_t>(2));
    EXPECT_EQ(again.get("mqtt://broker:1883/kestrava/b"), std::optional<std::int64_t>(2));
    EXPECT_EQ(JournalReader(path).count({}), 2);
}

TEST(DeliveryMarks, NewFileStartsEmptyAndReadsAsAJournal) {
    TempDir dir;
    const std::string path = dir.file("new.db");
    DeliveryMarks marks(path);
    EXPECT_EQ(marks.lastEventId(), 0);
    EXPECT_FALSE(marks.get("x").has_value());
    EXPECT_EQ(JournalReader(path).count({}), 0);
}
