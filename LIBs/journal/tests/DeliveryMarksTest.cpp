/*
 * Builds journal files in older layouts with plain SQL and checks that today's classes read them,
 * lift them and go on writing to them. A JournalReader looks at the old file first, then a Journal
 * opens it and records, and raw SQLite queries with later readers compare the outcome. That order
 * matters: opening a Journal raises user_version to kSchemaVersion, so a check of the old layout
 * placed after it would test nothing. The builders stack, version 2 on version 1, and the version
 * 3 test alters a version 2 file. DeliveryMarks is tried on a lifted file and on a path where no
 * file exists yet.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "journal/DeliveryMarks.h"
#include "journal/Journal.h"
#include "journal/JournalReader.h"
#include "journal/Render.h"
#include "journal/Schema.h"
#include "journal/TestSupport.h"

using namespace journal;
using journal::testing::optionsFor;
using journal::testing::TempDir;

namespace {

// A file as the first released version wrote it, with one event in it.
void writeVersionOneFile(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The event takes id 1, so the next one recorded must get id 2, which the first test relies
    // on. user_version comes last, once the tables and rows it describes exist.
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
    // The builder's connection closes when it returns, so the reader and the writer below work on
    // a finished file.
    writeVersionOneFile(path);
    {
        // The older file reads as it is, before any writer lifted it.
        JournalReader reader(path);
        EXPECT_EQ(reader.count({}), 1);
    }
    {
        Journal journal(optionsFor(path));
        // Recording opens the file by itself too, as the version 3 test shows; the explicit call
        // lets isWriting() be checked before anything is written.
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
        // The version 1 builder creates no such table, so finding it proves the lift added it.
        EXPECT_TRUE(db.tableExists("deliveries"));
    }
    DeliveryMarks marks(path);
    // This is the newest event in the journal, not a mark: it is already 2 while no consumer has a
    // mark yet.
    EXPECT_EQ(marks.lastEventId(), 2);
    EXPECT_FALSE(marks.get("mqtt://broker:1883/kestrava/a").has_value());
    marks.set("mqtt://broker:1883/kestrava/a", 1, 1765800002000);
    marks.set("mqtt://broker:1883/kestrava/b", 2, 1765800002000);
    // A second set for the same consumer replaces its mark, so a goes from 1 to 2, while b keeps
    // its own row.
    marks.set("mqtt://broker:1883/kestrava/a", 2, 1765800003000);

    // A second object on the same path has to find the marks in the file, not in what the first
    // one remembers.
    DeliveryMarks again(path);
    EXPECT_EQ(again.get("mqtt://broker:1883/kestrava/a"), std::optional<std::int64_t>(2));
    EXPECT_EQ(again.get("mqtt://broker:1883/kestrava/b"), std::optional<std::int64_t>(2));
    // Marks are kept apart from events: the count is still the original row plus the recorded one.
    EXPECT_EQ(JournalReader(path).count({}), 2);
}

TEST(DeliveryMarks, NewFileStartsEmptyAndReadsAsAJournal) {
    TempDir dir;
    const std::string path = dir.file("new.db");
    // No Journal runs in this test, so DeliveryMarks itself has to leave a file that a
    // JournalReader can open and count.
    DeliveryMarks marks(path);
    EXPECT_EQ(marks.lastEventId(), 0);
    EXPECT_FALSE(marks.get("x").has_value());
    EXPECT_EQ(JournalReader(path).count({}), 0);
}

namespace {

// A file of version 2, before rows said what they mean: the rows of the front-ends and the
// engine as they were written then.
void writeVersionTwoFile(const std::string& path) {
    writeVersionOneFile(path);
    SQLite::Database db(path, SQLite::OPEN_READWRITE);
    // The events table still has no message or arguments column here, so an English rendering of
    // these rows can only be worked out from the stored Russian text and the other columns.
    db.exec(
        "CREATE TABLE deliveries (consumer TEXT PRIMARY KEY, last_id INTEGER NOT NULL,"
        " updated_ms INTEGER NOT NULL);"
        "INSERT INTO events VALUES (2, 1765800001000, 1, NULL, 'system', NULL, NULL,"
        " 'Ожидание преобразователя USB-RS485: /dev/ttyUSB0', 'line');"
        "INSERT INTO events VALUES (3, 1765800002000, 1, 5, 'device_type', NULL, NULL,"
        " 'Тип прибора - пожарный', 'line');"
        "PRAGMA user_version = 2;");
}

// Oldest first, so the position in the result follows the row ids and can be compared with a fixed
// list.
std::vector<std::string> englishTexts(JournalReader& reader) {
    std::vector<std::string> texts;
    reader.forEach({}, Order::OldestFirst, [&texts](const Entry& e) {
        texts.push_back(renderText(e, Language::English));
        return true;
    });
    return texts;
}

// How many rows hold `words` in their text in `language`, counted and listed alike.
std::int64_t found(JournalReader& reader, const std::string& words, Language language) {
    Filter filter;
    filter.text = words;
    filter.language = language;
    // The limit of 100 is well above the four rows these files reach. With more matches than that
    // the page would be cut short and disagree with count().
    const std::int64_t listed = static_cast<std::int64_t>(
        reader.page(filter, Order::NewestFirst, std::nullopt, 100).size());
    EXPECT_EQ(reader.count(filter), listed) << words;
    return listed;
}

}  // namespace

TEST(Schema, VersionTwoFileKeepsItsRowsAsTheyRenderAndTakesMessages) {
    TempDir dir;
    const std::string path = dir.file("j.db");
    writeVersionTwoFile(path);
    const std::vector<std::string> before = {
        "Loop 1 - fire", "Waiting for the USB-RS485 converter: /dev/ttyUSB0", "Device type - fire"};
    {
        // Read as it is, before any writer lifted it.
        JournalReader reader(path);
        EXPECT_EQ(englishTexts(reader), before);
        EXPECT_EQ(found(reader, "fire", Language::English), 2);  // the loop and the type
        EXPECT_EQ(found(reader, "Loop", Language::English), 1);
        // The stored text of rows 1 and 3 does contain this word, yet an English search finds
        // nothing: the filter matches the text as rendered in the chosen language, not the column.
        EXPECT_EQ(found(reader, "пожар", Language::English), 0);
        EXPECT_EQ(found(reader, "пожар", Language::Russian), 2);
        EXPECT_EQ(found(reader, "Loop", Language::Russian), 0);
    }
    {
        Journal journal(optionsFor(path));
        journal.open();
        ASSERT_TRUE(journal.isWriting());
        Entry e;
        e.timeMs = 1765800003000;
        e.kind = kind::System;
        e.text = "Ожидание преобразователя USB-RS485: /dev/ttyUSB1";
        e.line = "line";
        e.message = message::ConverterWaiting;
        e.arguments = {"/dev/ttyUSB1"};
        ASSERT_TRUE(journal.record(e));
    }
    {
        SQLite::Database db(path);
        EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), kSchemaVersion);
        // For the sqlite3 shell: the text stays Russian, the arguments a JSON array.
        SQLite::Statement row(db, "SELECT text, message, arguments FROM events WHERE id = 4");
        ASSERT_TRUE(row.executeStep());
        EXPECT_EQ(row.getColumn(0).getString(), "Ожидание преобразователя USB-RS485: /dev/ttyUSB1");
        EXPECT_EQ(row.getColumn(1).getString(), "converter_waiting");
        EXPECT_EQ(row.getColumn(2).getString(), R"(["/dev/ttyUSB1"])");
        // The lift leaves the message of older rows NULL instead of filling it in, so rows 1 to 3
        // count here and must still render from their text.
        SQLite::Statement old(db, "SELECT count(*) FROM events WHERE message IS NULL");
        old.executeStep();
        EXPECT_EQ(old.getColumn(0).getInt(), 3);
    }
    JournalReader reader(path);
    std::vector<std::string> after = before;
    after.push_back("Waiting for the USB-RS485 converter: /dev/ttyUSB1");
    EXPECT_EQ(englishTexts(reader), after);
    // Row 2 has no stored message and row 4 has one; the search must treat both alike.
    EXPECT_EQ(found(reader, "Waiting", Language::English), 2);
    EXPECT_EQ(found(reader, "Loop 1 - fire", Language::English), 1);
    EXPECT_EQ(found(reader, "Ожидание", Language::Russian), 2);
    EXPECT_EQ(found(reader, "Ожидание", Language::English), 0);
    const std::vector<Entry> newest = reader.page({}, Order::NewestFirst, std::nullopt, 1);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].message, message::ConverterWaiting);
    EXPECT_EQ(newest[0].arguments, std::vector<std::string>{"/dev/ttyUSB1"});
}

// A monitor's file of version 3, before a journal held the events of many sites: it keeps its
// rows, which are nobody's site's, and takes a site's events once.
TEST(Schema, VersionThreeFileKeepsItsRowsAndTakesSitesEvents) {
    TempDir dir;
    const std::string path = dir.file("j.db");
    writeVersionTwoFile(path);
    {
        SQLite::Database db(path, SQLite::OPEN_READWRITE);
        // Only row 2 gets a message and arguments, so the file mixes rows with and without them.
        // There is still no column for a site.
        db.exec(
            "ALTER TABLE events ADD COLUMN message TEXT;"
            "ALTER TABLE events ADD COLUMN arguments TEXT;"
            "UPDATE events SET message = 'converter_waiting', arguments = '[\"/dev/ttyUSB0\"]'"
            " WHERE id = 2;"
            "PRAGMA user_version = 3;");
    }
    std::vector<Entry> before;
    // Taken before a Journal opens the file, so that the rows can be compared whole after the
    // lift.
    JournalReader(path).forEach({}, Order::OldestFirst, [&](const Entry& e) {
        before.push_back(e);
        return true;
    });
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[1].arguments, std::vector<std::string>{"/dev/ttyUSB0"});
    Filter north;
    north.site = "north";
    // Filtering by site on a file without that column must give zero, not an error.
    EXPECT_EQ(JournalReader(path).count(north), 0);

    Entry e;
    e.timeMs = 1765800003000;
    e.kind = kind::Loop;
    e.address = 5;
    e.number = 1;
    e.state = 6;
    e.text = "Шлейф 1 - пожар";
    e.site = "north";
    e.siteEventId = 3;  // the same id as a row of the monitor's own
    {
        Journal journal(optionsFor(path));
        // Copied before the first call, while the id is still unset, so the 4 it ends up with can
        // only come from the row already stored.
        Entry again = e;
        EXPECT_EQ(journal.recordOnce(e), Journal::Outcome::Written);
        EXPECT_EQ(journal.recordOnce(again), Journal::Outcome::AlreadyThere);
        EXPECT_EQ(e.id, 4);
        EXPECT_EQ(again.id, 4);
    }
    {
        SQLite::Database db(path);
        EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), kSchemaVersion);
        EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                                "name IN ('events_site', 'events_site_event')")
                      .getInt(),
                  2);
    }
    JournalReader reader(path);
    std::vector<Entry> after;
    reader.forEach({}, Order::OldestFirst, [&](const Entry& row) {
        after.push_back(row);
        return true;
    });
    ASSERT_EQ(after.size(), 4u);
    // Leaves out row 4, the new event; the three older rows must equal their snapshot.
    EXPECT_EQ(std::vector<Entry>(after.begin(), after.begin() + 3), before);
    EXPECT_EQ(after[3], e);
    EXPECT_EQ(after[3].site, "north");
    EXPECT_EQ(after[3].siteEventId, std::optional<std::int64_t>(3));
    EXPECT_EQ(reader.count(north), 1);
    const std::vector<Entry> found = reader.page(north, Order::NewestFirst, std::nullopt, 10);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 4);
    north.site = "nort";  // exactly, not a part of the name
    EXPECT_EQ(reader.count(north), 0);
}

TEST(Schema, StoredArgumentsThatAreNotAListOfTextsAreNone) {
    EXPECT_EQ(argumentsOf(R"(["a", "b"])"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(argumentsOf("").empty());
    EXPECT_TRUE(argumentsOf("[\"a\"").empty());
    EXPECT_TRUE(argumentsOf(R"({"a": 1})").empty());
    // One element that is not a text voids the whole list: "a" is not kept on its own.
    EXPECT_TRUE(argumentsOf(R"(["a", 1])").empty());
}
