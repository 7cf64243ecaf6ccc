#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "journal/Journal.h"
#include "journal/JournalReader.h"
#include "journal/Schema.h"
#include "journal/TestSupport.h"

using namespace journal;
using journal::testing::optionsFor;
using journal::testing::TempDir;

namespace {

constexpr std::int64_t kHourMs = 60LL * 60 * 1000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
constexpr std::int64_t kStartMs = 1765800000000;

Entry event(std::int64_t timeMs, const std::string& text, std::optional<int> address = 5) {
    Entry e;
    e.timeMs = timeMs;
    e.kind = address ? kind::DeviceFound : kind::System;
    e.address = address;
    e.text = text;
    e.line = "[время] " + text;
    return e;
}

std::vector<Entry> all(const std::string& path) {
    JournalReader reader(path);
    std::vector<Entry> entries;
    reader.forEach({}, Order::OldestFirst, [&](const Entry& e) {
        entries.push_back(e);
        return true;
    });
    return entries;
}

TEST(Journal, CommittedEntriesReadBackWithIdsAndSession) {
    TempDir dir;
    Journal journal(optionsFor(dir.file("j.db")));
    Entry loop = event(kStartMs, "Шлейф 1 - пожар", 17);
    loop.kind = kind::Loop;
    loop.number = 1;
    loop.state = 6;
    Entry message = event(kStartMs + 5, "Поиск приборов", std::nullopt);
    ASSERT_TRUE(journal.record(loop));
    ASSERT_TRUE(journal.record(message));
    EXPECT_GT(message.id, loop.id);
    EXPECT_EQ(loop.session, journal.session());
    EXPECT_NE(journal.session(), 0);
    EXPECT_TRUE(journal.isWriting());

    const std::vector<Entry> rows = all(dir.file("j.db"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], loop);
    EXPECT_EQ(rows[1], message);
    EXPECT_FALSE(rows[1].address.has_value());
    EXPECT_FALSE(rows[1].number.has_value());
}

TEST(Journal, FileIsWalWithSchemaVersionIndexesAndSession) {
    TempDir dir;
    JournalOptions options = optionsFor(dir.file("j.db"));
    options.session = {"/dev/ttyUSB0", "extended", "kestrava-cli 2.0.6", "", ""};
    {
        Journal journal(options);
        journal.open();
        SQLite::Database db(dir.file("j.db"));
        EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
        EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), kSchemaVersion);
        EXPECT_EQ(db.execAndGet("PRAGMA auto_vacuum").getInt(), 2);  // incremental
        for (const char* index : {"events_time", "events_address", "events_kind"}) {
            SQLite::Statement q(db,
                                "SELECT count(*) FROM sqlite_master WHERE type='index' AND name=?");
            q.bind(1, index);
            q.executeStep();
            EXPECT_EQ(q.getColumn(0).getInt(), 1) << index;
        }
        SQLite::Statement s(db, "SELECT id, port, protocol, program, host, user FROM sessions");
        ASSERT_TRUE(s.executeStep());
        EXPECT_EQ(s.getColumn(0).getInt64(), journal.session());
        EXPECT_EQ(s.getColumn(1).getString(), "/dev/ttyUSB0");
        EXPECT_EQ(s.getColumn(2).getString(), "extended");
        EXPECT_EQ(s.getColumn(3).getString(), "kestrava-cli 2.0.6");
        EXPECT_FALSE(s.getColumn(4).getString().empty());  // filled in from the system
        EXPECT_FALSE(s.getColumn(5).getString().empty());
    }
    // A later start appends a session and keeps what the file held.
    Entry first = event(kStartMs, "a");
    Journal(options).record(first);
    Entry second = event(kStartMs, "b");
    Journal again(options);
    again.record(second);
    EXPECT_NE(second.session, first.session);
    EXPECT_EQ(all(dir.file("j.db")).size(), 2u);
}

// Files that are databases but not journals this program may write: a newer program's, and
// another program's entirely. Neither is touched nor moved aside; each is reported once.
TEST(Journal, DatabasesItMayNotWriteAreLeftAloneAndReportedOnce) {
    struct Case {
        const char* name;
        const char* setup;
        const char* reason;
        int version;
    };
    const std::vector<Case> cases = {
        {"a newer program's", "CREATE TABLE future(x); PRAGMA user_version = 99",
         "более новой версией", 99},
        {"another program's", "CREATE TABLE contacts(name, phone)", "другой программы", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        {
            SQLite::Database db(dir.file("j.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec(c.setup);
        }
        std::vector<std::string> messages;
        JournalOptions options = optionsFor(dir.file("j.db"));
        options.onMessage = [&](const ProgramMessage& m) {
            messages.push_back(programMessageText(m, Language::Russian));
        };
        Journal journal(options);
        Entry e = event(kStartMs, "x");
        EXPECT_FALSE(journal.record(e));
        EXPECT_FALSE(journal.record(e));
        EXPECT_FALSE(journal.isWriting());
        EXPECT_EQ(journal.backlogSize(), 2u);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(dir.file("j.db")), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find(c.reason), std::string::npos) << messages[0];

        SQLite::Database db(dir.file("j.db"));
        EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), c.version);
        EXPECT_FALSE(db.tableExists("events"));
        EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "delete");
    }
}

// Writes `count` entries from a child process; its exit status says whether all committed.
pid_t writerProcess(const std::string& path, const std::string& name, int count) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = true;
        JournalOptions options = optionsFor(path);
        options.onMessage = [&](const ProgramMessage& m) {
            std::fprintf(stderr, "%s\n", programMessageText(m, Language::Russian).c_str());
            ok = false;
        };
        Journal journal(options);
        for (int i = 0; i < count; ++i) {
            Entry e = event(kStartMs + i, name + " " + std::to_string(i));
            ok = journal.record(e) && ok;
        }
        ::_exit(ok ? 0 : 1);
    }
    return pid;
}

TEST(Journal, TwoProcessesWriteOneFileWithoutErrors) {
    TempDir dir;
    const std::string path = dir.file("j.db");
    constexpr int kEach = 3000;
    const pid_t window = writerProcess(path, "window", kEach);
    const pid_t service = writerProcess(path, "service", kEach);
    for (pid_t pid : {window, service}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::vector<Entry> rows = all(path);
    ASSERT_EQ(rows.size(), 2u * kEach);
    // Each writer's rows are all there, in its own order, under its own session.
    for (const std::string name : {"window", "service"}) {
        std::vector<int> numbers;
        std::set<std::int64_t> sessions;
        for (const Entry& e : rows) {
            if (e.text.rfind(name + " ", 0) == 0) {
                numbers.push_back(std::stoi(e.text.substr(name.size() + 1)));
                sessions.insert(e.session);
            }
        }
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kEach)) << name;
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << name;
        EXPECT_EQ(numbers.back(), kEach - 1);
        EXPECT_EQ(sessions.size(), 1u) << name;
    }
}

TEST(Journal, ConcurrentProducersShareCommitsAndLoseNothing) {
    TempDir dir;
    Journal journal(optionsFor(dir.file("j.db")));
    constexpr int kThreads = 4;
    constexpr int kEach = 1000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::int64_t last = 0;
            for (int i = 0; i < kEach; ++i) {
                Entry e = event(kStartMs, std::to_string(t) + ":" + std::to_string(i), t);
                // A returned id is committed, and a thread's own ids rise.
                if (!journal.record(e) || e.id <= last) {
                    ++failures;
                }
                last = e.id;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    const std::vector<Entry> rows = all(dir.file("j.db"));
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kThreads * kEach));
    std::set<std::string> texts;
    for (const Entry& e : rows) {
        texts.insert(e.text);
    }
    EXPECT_EQ(texts.size(), rows.size());
}

// A central console receives each site's event at least once and must hold it once: by the
// site and the event's id in the site's journal, across restarts of the console, and in a
// backlog written when the file comes back.
TEST(Journal, ASitesEventIsWrittenOnce) {
    using O = Journal::Outcome;
    enum class Do { Record, Restart, Away, Back };
    struct Step {
        Do action;
        std::string site;
        std::optional<std::int64_t> siteEventId;
        O outcome = O::Written;
        int sameRowAs = -1;      // the step whose row an AlreadyThere names
        std::int64_t later = 0;  // milliseconds after the site's first event
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::size_t rows;
    };
    const Step restart{Do::Restart, "", std::nullopt};
    const Step away{Do::Away, "", std::nullopt};
    const Step back{Do::Back, "", std::nullopt};
    const std::vector<Case> cases = {
        {"a new event", {{Do::Record, "north", 7, O::Written}}, 1},
        {"the same event again",
         {{Do::Record, "north", 7, O::Written}, {Do::Record, "north", 7, O::AlreadyThere, 0}},
         1},
        {"the same id from another site",
         {{Do::Record, "north", 7, O::Written}, {Do::Record, "south", 7, O::Written}},
         2},
        {"the same event after the console restarted",
         {{Do::Record, "north", 7, O::Written},
          restart,
          {Do::Record, "north", 7, O::AlreadyThere, 0}},
         1},
        {"the backlog, with a duplicate inside and one the file has, written on its return",
         {{Do::Record, "north", 7, O::Written},
          away,
          {Do::Record, "north", 7, O::Waiting},
          {Do::Record, "north", 8, O::Waiting},
          {Do::Record, "north", 8, O::Waiting},
          back,
          {Do::Record, "north", 9, O::Written},
          {Do::Record, "north", 8, O::AlreadyThere}},
         3},
        {"the same id at another time: the site's journal was started anew",
         {{Do::Record, "north", 7, O::Written}, {Do::Record, "north", 7, O::Written, -1, 5000}},
         2},
        {"events without a site or a site event id are each written",
         {{Do::Record, "", std::nullopt, O::Written},
          {Do::Record, "", std::nullopt, O::Written},
          {Do::Record, "north", std::nullopt, O::Written},
          {Do::Record, "north", std::nullopt, O::Written}},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("data");
        const std::string path = folder + "/j.db";
        std::filesystem::create_directory(folder);
        std::int64_t now = kStartMs;
        JournalOptions options = optionsFor(path);
        options.clock = [&now] { return now; };
        auto journal = std::make_unique<Journal>(options);
        std::vector<Entry> recorded;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // A delivery carries the time the site gave it, whatever the console's clock says.
            Entry e = event(kStartMs + step.later, "Шлейф 1 - пожар");
            switch (step.action) {
                case Do::Restart:
                    journal = std::make_unique<Journal>(options);
                    break;
                case Do::Away:
                    // A journal that has its file open keeps writing it, so a new start finds
                    // the folder gone.
                    journal.reset();
                    std::filesystem::rename(folder, folder + ".away");
                    std::ofstream(folder) << "not a folder";
                    journal = std::make_unique<Journal>(options);
                    break;
                case Do::Back:
                    std::filesystem::remove(folder);
                    std::filesystem::rename(folder + ".away", folder);
                    now += options.retryIntervalMs;
                    break;
                case Do::Record:
                    e.site = step.site;
                    e.siteEventId = step.siteEventId;
                    EXPECT_EQ(journal->recordOnce(e), step.outcome);
                    EXPECT_EQ(e.id != 0, step.outcome != O::Waiting);
                    if (step.sameRowAs >= 0) {
                        EXPECT_EQ(e.id, recorded[static_cast<std::size_t>(step.sameRowAs)].id);
                        EXPECT_EQ(e.session,
                                  recorded[static_cast<std::size_t>(step.sameRowAs)].session);
                    }
                    break;
            }
            recorded.push_back(e);
        }
        journal.reset();
        const std::vector<Entry> rows = all(path);
        EXPECT_EQ(rows.size(), c.rows);
        // Every event the steps delivered is in the file, with its site, once.
        std::set<std::tuple<std::string, std::int64_t, std::int64_t>> delivered, stored;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i].action == Do::Record && c.steps[i].siteEventId) {
                delivered.insert({c.steps[i].site, *c.steps[i].siteEventId, recorded[i].timeMs});
            }
        }
        for (const Entry& row : rows) {
            if (row.siteEventId) {
                EXPECT_TRUE(stored.insert({row.site, *row.siteEventId, row.timeMs}).second)
                    << row.site << " " << *row.siteEventId;
            }
        }
        EXPECT_EQ(stored, delivered);
    }
}

// Two deliveries of one event that wait for the same shared commit: the transaction that
// writes the first is the one that refuses the second.
TEST(Journal, TwoDeliveriesInOneCommitLeaveOneRow) {
    TempDir dir;
    JournalOptions options = optionsFor(dir.file("j.db"));
    std::atomic<bool> holding{false};
    std::vector<std::thread> deliveries;
    Entry first = event(kStartMs, "Шлейф 1 - пожар");
    Entry second = first;
    first.site = second.site = "north";
    first.siteEventId = second.siteEventId = 7;
    Journal::Outcome outcomes[2] = {};
    Journal* journal = nullptr;
    // The clock is read by whoever holds the turn to commit; while it holds it, both
    // deliveries queue behind it and are written in the next commit together.
    options.clock = [&] {
        if (holding.exchange(false)) {
            deliveries.emplace_back([&] { outcomes[0] = journal->recordOnce(first); });
            deliveries.emplace_back([&] { outcomes[1] = journal->recordOnce(second); });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return kStartMs;
    };
    Journal j(options);
    journal = &j;
    j.open();
    holding = true;
    Entry other = event(kStartMs, "Поиск приборов", std::nullopt);
    ASSERT_TRUE(j.record(other));
    for (std::thread& t : deliveries) {
        t.join();
    }
    const std::multiset<Journal::Outcome> got(std::begin(outcomes), std::end(outcomes));
    EXPECT_EQ(got, (std::multiset<Journal::Outcome>{Journal::Outcome::Written,
                                                    Journal::Outcome::AlreadyThere}));
    EXPECT_EQ(first.id, second.id);
    EXPECT_NE(first.id, 0);
    EXPECT_EQ(all(dir.file("j.db")).size(), 2u);
}

// A burst recorded as one batch: one transaction for it all, each entry's outcome in its
// place, a repeat inside the batch or of a row already there written once, the order kept.
TEST(Journal, ABatchIsOneCommitWithEachOutcomeInItsPlace) {
    TempDir dir;
    Journal journal(optionsFor(dir.file("j.db")));
    journal.open();
    const auto delivery = [](const std::string& site, std::int64_t id) {
        Entry e = event(kStartMs, "Шлейф 1 - пожар");
        e.site = site;
        e.siteEventId = id;
        return e;
    };
    Entry before = delivery("north", 7);
    ASSERT_EQ(journal.recordOnce(before), Journal::Outcome::Written);
    const std::uint64_t commitsBefore = journal.commits();

    std::vector<Entry> batch = {delivery("north", 7), delivery("north", 8), delivery("south", 8),
                                delivery("north", 8),
                                event(kStartMs, "Поиск приборов", std::nullopt)};
    std::vector<Entry*> pointers;
    for (Entry& e : batch) {
        pointers.push_back(&e);
    }
    using O = Journal::Outcome;
    EXPECT_EQ(journal.recordOnce(pointers), (std::vector<O>{O::AlreadyThere, O::Written, O::Written,
                                                            O::AlreadyThere, O::Written}));
    EXPECT_EQ(journal.commits(), commitsBefore + 1);
    EXPECT_EQ(batch[0].id, before.id);
    EXPECT_EQ(batch[3].id, batch[1].id);
    EXPECT_LT(batch[1].id, batch[2].id);
    EXPECT_LT(batch[2].id, batch[4].id);
    EXPECT_EQ(all(dir.file("j.db")).size(), 4u);
}

// The promise the display relies on: an id that record() handed back survives a kill -9 at
// any moment after it. A child writes as fast as it can and reports each id on a pipe; it is
// killed at a random moment, many times, and every reported id must be in the file.
TEST(Journal, EveryReturnedEntrySurvivesKillNine) {
    TempDir dir;
    const std::string path = dir.file("j.db");
    std::mt19937 random(12345);
    std::size_t reported = 0;
    for (int round = 0; round < 25; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            Journal journal(optionsFor(path));
            for (int i = 0;; ++i) {
                Entry e = event(kStartMs + i, "round " + std::to_string(round));
                if (journal.record(e)) {
                    const std::int64_t id = e.id;
                    if (::write(fds[1], &id, sizeof id) != sizeof id) {
                        ::_exit(1);
                    }
                }
            }
        }
        ::close(fds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 80));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        std::vector<std::int64_t> ids;
        std::int64_t id = 0;
        while (::read(fds[0], &id, sizeof id) == sizeof id) {
            ids.push_back(id);
        }
        ::close(fds[0]);
        reported += ids.size();
        if (ids.empty()) {
            continue;  // killed before its first commit; the file may not be a journal yet
        }

        std::set<std::int64_t> stored;
        for (const Entry& e : all(path)) {
            stored.insert(e.id);
        }
        for (std::int64_t i : ids) {
            ASSERT_TRUE(stored.count(i)) << "round " << round << ": id " << i << " reported, lost";
        }
    }
    EXPECT_GT(reported, 25u);
}

TEST(Journal, RetentionByAgeRunsAtOpenAndThenHourly) {
    TempDir dir;
    std::int64_t now = kStartMs;
    JournalOptions options = optionsFor(dir.file("j.db"));
    options.clock = [&] { return now; };
    options.retentionDays = 0;
    {
        Journal journal(options);
        for (int day = 0; day < 10; ++day) {
            Entry e = event(kStartMs + day * kDayMs, "day " + std::to_string(day));
            journal.record(e);
        }
    }
    auto texts = [&] {
        std::vector<std::string> t;
        for (const Entry& e : all(dir.file("j.db"))) {
            t.push_back(e.text);
        }
        return t;
    };

    // At open: nine days on, three days kept means days 6 to 9 (day 6 is exactly three days old).
    now = kStartMs + 9 * kDayMs;
    options.retentionDays = 3;
    Journal journal(options);
    journal.open();
    EXPECT_EQ(texts(), (std::vector<std::string>{"day 6", "day 7", "day 8", "day 9"}));

    // Not again within the hour, even though day 6 has aged out by now.
    now += kHourMs - 1;
    Entry e = event(now, "later");
    journal.record(e);
    EXPECT_EQ(texts().front(), "day 6");
    // After the hour, driven by a record or by a tick alike.
    now += 1;
    journal.tick();
    EXPECT_EQ(texts(), (std::vector<std::string>{"day 7", "day 8", "day 9", "later"}));

    // A changed limit applies at the next check.
    journal.setRetention(1, 0);
    now += kHourMs;
    journal.tick();
    EXPECT_EQ(texts(), (std::vector<std::string>{"day 9", "later"}));
}

TEST(Journal, RetentionBySizeRemovesTheOldestAndGivesTheSpaceBack) {
    TempDir dir;
    std::int64_t now = kStartMs;
    JournalOptions options = optionsFor(dir.file("j.db"));
    options.clock = [&] { return now; };
    options.maxBytes = 0;
    Journal journal(options);
    constexpr int kCount = 20000;
    const std::string padding(150, 'x');
    for (int i = 0; i < kCount; ++i) {
        Entry e = event(now, std::to_string(i) + padding);
        journal.record(e);
    }
    auto usedBytes = [&] {
        SQLite::Database db(dir.file("j.db"));
        return (db.execAndGet("PRAGMA page_count").getInt64() -
                db.execAndGet("PRAGMA freelist_count").getInt64()) *
               db.execAndGet("PRAGMA page_size").getInt64();
    };
    ASSERT_GT(usedBytes(), 4'000'000);

    constexpr std::int64_t kLimit = 512 * 1024;
    journal.setRetention(0, kLimit);
    now += kHourMs;
    journal.tick();
    EXPECT_LE(usedBytes(), kLimit);
    const std::vector<Entry> rows = all(dir.file("j.db"));
    ASSERT_FALSE(rows.empty());
    // The newest stay, without a gap; the limit is not undershot by much.
    EXPECT_EQ(rows.back().text, std::to_string(kCount - 1) + padding);
    EXPECT_EQ(rows.back().id - rows.front().id + 1, static_cast<std::int64_t>(rows.size()));
    EXPECT_GT(rows.size(), 1000u);
    SQLite::Database db(dir.file("j.db"));
    EXPECT_EQ(db.execAndGet("PRAGMA freelist_count").getInt64(), 0);
}

}  // namespace
