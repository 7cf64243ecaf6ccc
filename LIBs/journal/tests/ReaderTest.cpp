/*
 * Writes small journals with known rows, then checks how they are selected, paged and exported.
 * Selection tests compare ids in order, which covers both the filter and the sorting, and each
 * journal is closed before a reader opens its file. The paging test feeds the last id of one page
 * into the next request and compares the result with an unpaged walk. The export tests need no
 * file: they format entries built in memory and compare the CSV, JSON and text output.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "journal/Export.h"
#include "journal/Journal.h"
#include "journal/JournalReader.h"
#include "journal/Schema.h"
#include "journal/TestSupport.h"

using namespace journal;
using journal::testing::optionsFor;
using journal::testing::TempDir;
using Ids = std::vector<std::int64_t>;

namespace {

// Times here are in milliseconds. The fixture's rows lie exactly one minute apart, so a filter
// bound can fall precisely on a row and show whether that end is included.
constexpr std::int64_t kT = 1765800000000;
constexpr std::int64_t kMinute = 60000;

// A small journal whose every row is known; ids run from 1 in the order below.
class SmallJournal : public ::testing::Test {
protected:
    // The journal is local to this function and is closed before the test body runs. The fixture
    // is built anew for each test, so ids start at 1 again. Expected ids elsewhere depend on this
    // order, so new rows belong at the end.
    void SetUp() override {
        Journal journal(optionsFor(path()));
        add(journal, kT, 3, kind::DeviceFound, "Обнаружен прибор");                     // 1
        add(journal, kT + kMinute, 3, kind::Loop, "Шлейф 1 - пожар");                   // 2
        add(journal, kT + 2 * kMinute, std::nullopt, kind::System, "Поиск 100%");       // 3
        add(journal, kT + 3 * kMinute, 4, kind::Loop, "Шлейф 2 - норма");               // 4
        add(journal, kT + 4 * kMinute, 4, kind::Tamper, "Тампер");                      // 5
        add(journal, kT + 5 * kMinute, std::nullopt, kind::System, "it's a_b");         // 6
        add(journal, kT + 6 * kMinute, 3, kind::Line, "Линия сигнализации 3 - норма");  // 7
    }

    void add(Journal& journal, std::int64_t time, std::optional<int> address, const char* k,
             const std::string& text) {
        // Number and state are left unset even for loop rows; the test for nulls relies on that.
        Entry e;
        e.timeMs = time;
        e.address = address;
        e.kind = k;
        e.text = text;
        // The line differs from the text, so a mix-up of the two columns can be told apart.
        e.line = "[" + std::to_string(time) + "] " + text;
        journal.record(e);
    }

    std::string path() const { return dir.file("j.db"); }

    TempDir dir;
};

// Keeps the order of the entries, so comparing the result also checks the sorting.
Ids idsOf(const std::vector<Entry>& entries) {
    Ids ids;
    for (const Entry& e : entries) {
        ids.push_back(e.id);
    }
    return ids;
}

TEST_F(SmallJournal, FiltersSelectTheRightRowsAndCountThem) {
    struct Case {
        const char* name;
        Filter filter;
        Ids expected;
    };
    auto from = [](std::int64_t ms) {
        Filter f;
        f.fromMs = ms;
        return f;
    };
    // Both bounds fall on rows: row 2 at minute 1 is included and row 5 at minute 4 is left out,
    // which gives 2, 3 and 4.
    Filter window;
    window.fromMs = kT + kMinute;
    window.toMs = kT + 4 * kMinute;  // the end is exclusive
    // Rows 3 and 6 have no address and must not match an address filter.
    Filter address;
    address.address = 3;
    // Kinds are alternatives to each other, while separate fields of a filter narrow the result
    // together.
    Filter kinds;
    kinds.kinds = {kind::Loop, kind::Tamper};
    // Starts from the kinds filter, which selects 2, 4 and 5. Address 4 leaves 4 and 5, and the
    // exclusive end at minute 4 removes row 5.
    Filter combined = kinds;
    combined.address = 4;
    combined.toMs = kT + 4 * kMinute;
    // The text matches anywhere within a row's text, as "a_b" does in "it's a_b".
    auto text = [](const std::string& t) {
        Filter f;
        f.text = t;
        return f;
    };
    const std::vector<Case> cases = {
        {"everything", {}, {1, 2, 3, 4, 5, 6, 7}},
        {"from", from(kT + 5 * kMinute), {6, 7}},
        {"from and to", window, {2, 3, 4}},
        {"address", address, {1, 2, 7}},
        {"several kinds", kinds, {2, 4, 5}},
        {"kinds, address and time", combined, {4}},
        {"text", text("Шлейф"), {2, 4}},
        {"text is case-sensitive", text("шлейф"), {}},
        // Characters with a meaning in LIKE or in SQL are matched as themselves.
        {"percent", text("100%"), {3}},
        {"underscore", text("a_b"), {6}},
        {"underscore is no wildcard", text("a_"), {6}},
        {"quote", text("it's"), {6}},
        {"an injection attempt", text("' OR 1=1 --"), {}},
        {"a kind that is absent",
         [] {
             Filter f;
             // A valid kind that no row carries has to give an empty result, not an unfiltered
             // one.
             f.kinds = {kind::Ack};
             return f;
         }(),
         {}},
    };
    JournalReader reader(path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(reader.page(c.filter, Order::OldestFirst, std::nullopt, 100)), c.expected);
        // Newest first must be the exact mirror of oldest first, and count must agree with both.
        // An empty expectation goes through the same three checks.
        Ids reversed(c.expected.rbegin(), c.expected.rend());
        EXPECT_EQ(idsOf(reader.page(c.filter, Order::NewestFirst, std::nullopt, 100)), reversed);
        EXPECT_EQ(reader.count(c.filter), static_cast<std::int64_t>(c.expected.size()));
    }
}

TEST_F(SmallJournal, RowsReadBackWithTheirNulls) {
    JournalReader reader(path());
    // The limit of 3 cuts the seven rows down to ids 1 to 3, so rows[1] is the loop row and
    // rows[2] the system row without an address.
    const std::vector<Entry> rows = reader.page({}, Order::OldestFirst, std::nullopt, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].address, 3);
    EXPECT_EQ(rows[1].kind, kind::Loop);
    EXPECT_EQ(rows[1].text, "Шлейф 1 - пожар");
    EXPECT_EQ(rows[1].timeMs, kT + kMinute);
    // An absent value has to come back as absent, not as 0, which would be a value of its own.
    EXPECT_FALSE(rows[2].address.has_value());
    EXPECT_FALSE(rows[2].number.has_value());
    EXPECT_FALSE(rows[2].state.has_value());
}

TEST(JournalReader, KeysetPagesWalkTheWholeSelectionInBothOrders) {
    TempDir dir;
    {
        Journal journal(optionsFor(dir.file("j.db")));
        for (int i = 0; i < 1000; ++i) {
            Entry e;
            e.timeMs = kT + i;
            // Addresses cycle from 0 to 6, so a filtered selection has gaps between its ids and a
            // page cannot be found by counting ids.
            e.address = i % 7;
            e.kind = kind::Answer;
            e.text = e.line = std::to_string(i);
            journal.record(e);
        }
    }
    JournalReader reader(dir.file("j.db"));
    Filter everyThird;
    // Selects rows 2, 9, 16 and so on up to 996 by their loop index, 143 in all.
    everyThird.address = 2;
    for (const Filter& filter : {Filter{}, everyThird}) {
        for (Order order : {Order::OldestFirst, Order::NewestFirst}) {
            Ids whole;
            // The unpaged walk is the reference for the pages; returning true asks for the next
            // entry.
            reader.forEach(filter, order, [&](const Entry& e) {
                whole.push_back(e.id);
                return true;
            });
            // Checks the reference against count first, so that pages are not compared with a walk
            // that ended early.
            ASSERT_EQ(static_cast<std::int64_t>(whole.size()), reader.count(filter));
            Ids paged;
            // No value means starting at the first row of the chosen order.
            std::optional<std::int64_t> after;
            for (;;) {
                // With 64 rows a page, 1000 rows take 15 full pages and one of 40; the 143
                // filtered rows take 64, 64 and 15. One further request returns nothing and ends
                // the loop.
                const std::vector<Entry> page = reader.page(filter, order, after, 64);
                ASSERT_LE(page.size(), 64u);
                if (page.empty()) {
                    break;
                }
                for (const Entry& e : page) {
                    paged.push_back(e.id);
                }
                // The next page starts beyond this id in the chosen order, towards lower ids when
                // the newest come first. If that row were returned again, paged would hold
                // duplicates and the loop would not end.
                after = page.back().id;
            }
            EXPECT_EQ(paged, whole);
        }
    }
    // forEach stops when told to.
    int visited = 0;
    // The callback returns true for the first four entries and false for the fifth, which has been
    // counted by then.
    reader.forEach({}, Order::OldestFirst, [&](const Entry&) { return ++visited < 5; });
    EXPECT_EQ(visited, 5);
}

TEST(JournalReader, FilesThatAreNotJournalsAreRefusedNamingTheFile) {
    TempDir dir;
    // The temporary stream is destroyed at the end of the statement, so the content is on disk
    // before the reader looks at it. The filler makes the file longer than the 100-byte header of
    // an SQLite database.
    std::ofstream(dir.file("notes.txt")) << "Это не журнал\n" << std::string(2000, '-');
    {
        // A valid SQLite database with a foreign table: opening it succeeds, so the refusal has to
        // come from what it contains. The block closes it before the reader tries.
        SQLite::Database other(dir.file("other.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        other.exec("CREATE TABLE t(x)");
    }
    for (const std::string name : {"missing.db", "notes.txt", "other.db"}) {
        SCOPED_TRACE(name);
        try {
            JournalReader reader(dir.file(name));
            // Records a failure without leaving the loop, so the remaining names are still tried.
            ADD_FAILURE() << "opened";
        } catch (const JournalError& e) {
            EXPECT_NE(std::string(e.what()).find(dir.file(name)), std::string::npos) << e.what();
        }
    }
    // Reading never creates the file it was asked for.
    EXPECT_FALSE(std::ifstream(dir.file("missing.db")).good());
}

TEST(Export, CsvFollowsRfc4180) {
    // The site came last, so that readers of the earlier columns keep them where they were.
    EXPECT_EQ(csvHeader(), "id,time,time_ms,session,address,kind,number,state,text,line,site\r\n");
    Entry e;
    e.id = 7;
    e.timeMs = kT + 5;
    e.session = 2;
    e.address = 12;
    e.kind = kind::Loop;
    e.number = 1;
    e.state = 6;
    e.text = "Шлейф 1 - пожар";
    e.line = "[x] адрес 12: Шлейф 1 - пожар";
    // Local time depends on the machine's time zone, so the expected value is computed, not
    // written out.
    const std::string time = localTimeText(kT + 5);
    // The comma before the line end belongs to the empty site column; an entry without a site
    // still has all eleven fields.
    EXPECT_EQ(csvRecord(e),
              "7," + time + "," + std::to_string(kT + 5) +
                  ",2,12,loop,1,6,Шлейф 1 - пожар,[x] адрес 12: Шлейф 1 - пожар,\r\n");
    e.site = "north";
    // The site's own event id has no CSV column, so setting it must leave the record unchanged
    // apart from the site name.
    e.siteEventId = 41;
    EXPECT_EQ(csvRecord(e), "7," + time + "," + std::to_string(kT + 5) +
                                ",2,12,loop,1,6,Шлейф 1 - пожар,[x] адрес 12: Шлейф 1 - пожар,"
                                "north\r\n");
    EXPECT_EQ(csvHeader(CsvSite::NoColumn),
              "id,time,time_ms,session,address,kind,number,state,text,line\r\n");
    // The site is still set here, yet both its value and the comma before it must disappear, to
    // match the shorter header.
    EXPECT_EQ(csvRecord(e, CsvSite::NoColumn),
              "7," + time + "," + std::to_string(kT + 5) +
                  ",2,12,loop,1,6,Шлейф 1 - пожар,[x] адрес 12: Шлейф 1 - пожар\r\n");

    // Unset address, number and state become empty fields, while the session is written as 0. A
    // comma, quote or line break puts the field in quotes, with inner quotes doubled: a, "b"
    // becomes "a, ""b""", and the line break stays as it is.
    Entry odd;
    odd.id = 8;
    odd.timeMs = kT;
    odd.kind = kind::System;
    odd.text = "a, \"b\"";
    odd.line = "one\ntwo";
    EXPECT_EQ(csvRecord(odd), "8," + localTimeText(kT) + "," + std::to_string(kT) +
                                  ",0,,system,,,\"a, \"\"b\"\"\",\"one\ntwo\",\r\n");
}

TEST(Export, JsonIsOneObjectPerLineWithTheJournalsFields) {
    Entry e;
    e.id = 9;
    e.timeMs = 1765800000123;
    e.session = 3;
    e.kind = kind::System;
    e.text = "Поиск \"приборов\"";
    e.line = "[x] Поиск \"приборов\"";
    const std::string text = jsonRecord(e);
    ASSERT_EQ(text.back(), '\n');
    // The first newline found must be the last character, which keeps one object on one line.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    const auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j["id"], 9);
    EXPECT_EQ(j["time_ms"], 1765800000123);
    // JSON gives the time in UTC with milliseconds, whatever the machine's time zone: the trailing
    // 123 of time_ms becomes ".123Z".
    EXPECT_EQ(j["time"], "2025-12-15T12:00:00.123Z");
    EXPECT_EQ(j["session"], 3);
    // Looking up a key in a const object does not insert it, so absent values have to be written
    // as explicit nulls, not left out.
    EXPECT_TRUE(j["address"].is_null());
    EXPECT_TRUE(j["number"].is_null());
    EXPECT_TRUE(j["state"].is_null());
    EXPECT_EQ(j["kind"], "system");
    EXPECT_EQ(j["text"], e.text);
    EXPECT_EQ(j["line"], e.line);
    EXPECT_TRUE(j["message"].is_null());
    EXPECT_TRUE(j["arguments"].is_null());
    EXPECT_TRUE(j["site"].is_null());
    EXPECT_TRUE(j["site_event_id"].is_null());

    e.message = message::ConverterWaiting;
    e.arguments = {"/dev/ttyUSB0"};
    const auto said = nlohmann::json::parse(jsonRecord(e));
    EXPECT_EQ(said["message"], "converter_waiting");
    EXPECT_EQ(said["arguments"], nlohmann::json::array({"/dev/ttyUSB0"}));

    e.address = 5;
    e.number = 2;
    // Zero is a real state and must come out as 0, not as null.
    e.state = 0;
    const auto k = nlohmann::json::parse(jsonRecord(e));
    EXPECT_EQ(k["address"], 5);
    EXPECT_EQ(k["number"], 2);
    EXPECT_EQ(k["state"], 0);
    EXPECT_EQ(textRecord(e), e.line + "\n");

    // A site's event in a central console's journal names its site, and its id there.
    e.site = "north";
    e.siteEventId = 41;
    const auto site = nlohmann::json::parse(jsonRecord(e));
    EXPECT_EQ(site["site"], "north");
    EXPECT_EQ(site["site_event_id"], 41);
    // The entry keeps its own id beside the site's: 9 here and 41 there.
    EXPECT_EQ(site["id"], 9);
    EXPECT_EQ(textRecord(e), "north: " + e.line + "\n");
}

}  // namespace
