// The event journal's throughput and query times on a real file (in a new folder under /tmp
// unless FOLDER is given). For bursts it prints events per second and how many events shared
// a commit:
//   - one producer, record() per event: a commit per event, as the polling thread does;
//   - 2 and 4 producers at once: their record() calls share commits;
//   - the whole burst in one transaction: the ceiling, not a way the monitor writes;
//   - the listener path: an engine event through the fan-out (journal, then a display that
//     does nothing), with the row and the log line composed from the event.
// Then, on a journal of ROWS events, the history's queries: the count, the first and a deep
// page of 200 by id, a filtered page and count, and one retention check.
// Last, whole polling passes of the engine against the simulated installation (64 devices,
// every answer logged, so every poll raises an event on the polling thread), alternately
// without the journal and with it in front of the listener, PASSES passes per run.
//
// Usage: journal_bench [BURST] [ROWS] [FOLDER] [PASSES]   (defaults 20000, 1000000, -, 5)
//        journal_bench --help

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "command_line/CommandLine.h"
#include "journal/FanOutListener.h"
#include "journal/Journal.h"
#include "journal/JournalListener.h"
#include "journal/JournalReader.h"
#include "kestrava/Kestrava.h"
#include "zorvel_sim/Simulator.h"
#include "zorvel_system/LoopLineEvent.h"

namespace {

using Clock = std::chrono::steady_clock;

// The conversion to a floating-point duration keeps the fractions of a millisecond.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Thirty days back: the rows are within the default retention, so opening keeps them all.
const std::int64_t baseMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count() -
                            30LL * 24 * 60 * 60 * 1000;

// The fields follow from i alone, so each run writes the same pattern: i = 70 gives address 7,
// number 1 and state 4. Addresses run from 1 to 64, numbers from 1 to 2 and states from 0 to 10.
// The text and the line are the same for every entry, so their length does not vary between the
// measurements.
journal::Entry entry(int i) {
    journal::Entry e;
    e.timeMs = baseMs + i;
    e.address = 1 + i % 64;
    e.kind = journal::kind::Loop;
    e.number = 1 + i % 2;
    e.state = i % 11;
    e.text = "Шлейф 1 - норма";
    e.line = "[Tue 15 Dec 2026 11:29:33 AM UTC] адрес 12: Шлейф 1 - норма";
    return e;
}

// Only the path is set. Everything else stays at the journal's defaults, so the figures are for
// those.
journal::JournalOptions optionsFor(const std::string& path) {
    journal::JournalOptions options;
    options.path = path;
    return options;
}

// Each number of producers gets a file of its own, so one burst does not append to the rows of
// another. The time covers starting and joining the threads as well as the writing.
void burst(const std::string& folder, const char* name, int producers, int total) {
    const std::string path = folder + "/burst-" + std::to_string(producers) + ".db";
    journal::Journal journal(optionsFor(path));
    journal.open();
    // Read after open(), so commits made while opening are not counted as part of the burst.
    const std::uint64_t commitsBefore = journal.commits();
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        // p is captured by value because the loop goes on changing it while the threads run. The
        // rest is shared by reference, which holds because all threads are joined before the
        // function returns.
        threads.emplace_back([&, p] {
            // The producers take turns through the numbers, so each event is written exactly once:
            // with 4 producers and 10 events, producer 1 writes 1, 5 and 9.
            for (int i = p; i < total; i += producers) {
                journal::Entry e = entry(i);
                journal.record(e);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const double ms = msSince(start);
    const double commits = static_cast<double>(journal.commits() - commitsBefore);
    // 20000 events in 500 ms print as 40000 events per second and 25.0 us per event. That is
    // elapsed time divided by events, not the time one record() call takes. The lower limit of 1
    // on the commits keeps the division defined.
    std::printf("%-34s %9d %12.0f %10.1f %12.1f\n", name, total, total * 1000.0 / ms,
                total / std::max(commits, 1.0), ms * 1000.0 / total);
}

void oneTransaction(const std::string& folder, int total) {
    const std::string path = folder + "/one.db";
    // The temporary journal is closed again at the end of this statement, before the plain
    // database connection opens the same file.
    journal::Journal(optionsFor(path)).open();  // the schema
    SQLite::Database db(path, SQLite::OPEN_READWRITE);
    // SQLite keeps this setting per connection and not in the file, so it has to be made again for
    // this one.
    db.exec("PRAGMA synchronous = NORMAL");
    // The clock starts before BEGIN and stops after COMMIT, so the cost of the single commit and
    // of preparing the statement is included.
    const auto start = Clock::now();
    db.exec("BEGIN");
    SQLite::Statement insert(db,
                             "INSERT INTO events(time_ms, session, address, kind, number, state, "
                             "text, line) VALUES(?, 1, ?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < total; ++i) {
        const journal::Entry e = entry(i);
        // SQLite does not accept new bindings on a statement that has run until it is reset. Old
        // values survive a reset, but all seven are replaced below.
        insert.reset();
        insert.bind(1, static_cast<int64_t>(e.timeMs));
        // The address, number and state are dereferenced without a test, which is sound because
        // entry() sets all three.
        insert.bind(2, *e.address);
        insert.bind(3, e.kind);
        insert.bind(4, *e.number);
        insert.bind(5, *e.state);
        insert.bind(6, e.text);
        insert.bind(7, e.line);
        insert.exec();
    }
    db.exec("COMMIT");
    const double ms = msSince(start);
    // There is one commit for the whole burst, so the per-commit column shows the total itself.
    std::printf("%-34s %9d %12.0f %10d %12.1f\n", "whole burst in one transaction", total,
                total * 1000.0 / ms, total, ms * 1000.0 / total);
}

void listenerPath(const std::string& folder, int total) {
    journal::Journal journal(optionsFor(folder + "/listener.db"));
    journal::JournalListener recorder(journal);
    zorvel_system::SystemEventListener display;
    // The recorder stands before the display. Both, and the journal behind the recorder, are
    // declared earlier than the fan-out and so outlive it.
    journal::FanOutListener fanOut{&recorder, &display};
    journal.open();
    const auto start = Clock::now();
    for (int i = 0; i < total; ++i) {
        fanOut.onLoopChanged(zorvel_system::LoopLineEvent(1 + i % 64, 1 + i % 2, i % 11));
    }
    const double ms = msSince(start);
    // The 1.0 in the per-commit column is a constant here; this function does not read the commit
    // counter.
    std::printf("%-34s %9d %12.0f %10.1f %12.1f\n", "engine event through the fan-out", total,
                total * 1000.0 / ms, 1.0, ms * 1000.0 / total);
}

// The result is printed in brackets beside the time, so a query that suddenly finds no rows or too
// many is noticed and not taken for a fast or slow one.
void time(const char* name, const std::function<std::int64_t()>& run) {
    const auto start = Clock::now();
    const std::int64_t result = run();
    std::printf("%-40s %10.2f ms  (%lld)\n", name, msSince(start), static_cast<long long>(result));
}

void queries(const std::string& folder, int rows) {
    const std::string path = folder + "/big.db";
    {
        // Makes the file with its tables and closes it. The rows are then inserted directly in one
        // transaction, because filling a large journal with record() would cost a commit per
        // event.
        journal::Journal(optionsFor(path)).open();
        SQLite::Database db(path, SQLite::OPEN_READWRITE);
        db.exec("BEGIN");
        SQLite::Statement insert(db,
                                 "INSERT INTO events(time_ms, session, address, kind, number, "
                                 "state, text, line) VALUES(?, 1, ?, ?, ?, ?, ?, ?)");
        const std::vector<std::string>& kinds = journal::kindNames();
        for (int i = 0; i < rows; ++i) {
            journal::Entry e = entry(i);
            insert.reset();
            // Rows lie 1001 ms apart: one from entry() and 1000 from here. A million rows span
            // about 11.6 days from the base thirty days ago; beyond roughly 2.5 million the times
            // would run into the future. The cast comes before the multiplication because i * 1000
            // overflows an int at that size.
            insert.bind(1, static_cast<int64_t>(e.timeMs + static_cast<std::int64_t>(i) * 1000));
            insert.bind(2, *e.address);
            // Goes round all kind names except the last. It needs at least two names, or the
            // remainder would be taken by zero.
            insert.bind(3, kinds[static_cast<std::size_t>(i) % (kinds.size() - 1)]);
            insert.bind(4, *e.number);
            insert.bind(5, *e.state);
            // One row in a thousand gets the other text, so a million rows hold 1000 matches, and
            // the newest 200 of them reach back to row 800000.
            insert.bind(6, i % 1000 == 0 ? "Шлейф 2 - пожар" : e.text);
            insert.bind(7, e.line);
            insert.exec();
        }
        // The block ends after this, which destroys the statement and then the connection. In WAL
        // mode closing the last connection moves the log into the main file, so the size printed
        // next takes in all rows.
        db.exec("COMMIT");
    }
    std::printf("\n%d events, %.1f MB\n", rows,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);
    journal::JournalReader reader(path);
    const journal::Filter all;
    journal::Filter address;
    // Matches one row in 64, which is 15625 of a million.
    address.address = 12;
    journal::Filter fire;
    fire.text = "пожар";
    journal::Filter kinds;
    kinds.kinds = {journal::kind::Tamper, journal::kind::DeviceLost};
    time("count, no filter", [&] { return reader.count(all); });
    time("newest page of 200", [&] {
        return static_cast<std::int64_t>(
            reader.page(all, journal::Order::NewestFirst, std::nullopt, 200).size());
    });
    // rows / 2 is passed as an id to continue from and not as a number of rows to skip.
    time("page of 200 after the middle id", [&] {
        return static_cast<std::int64_t>(
            reader.page(all, journal::Order::NewestFirst, rows / 2, 200).size());
    });
    time("newest page of 200, one address", [&] {
        return static_cast<std::int64_t>(
            reader.page(address, journal::Order::NewestFirst, std::nullopt, 200).size());
    });
    time("count, one address", [&] { return reader.count(address); });
    time("newest page of 200, two kinds", [&] {
        return static_cast<std::int64_t>(
            reader.page(kinds, journal::Order::NewestFirst, std::nullopt, 200).size());
    });
    time("newest page of 200, text (rare)", [&] {
        return static_cast<std::int64_t>(
            reader.page(fire, journal::Order::NewestFirst, std::nullopt, 200).size());
    });
    time("count, text", [&] { return reader.count(fire); });
    // Comes last because opening applies the retention, which may delete rows the queries above
    // rely on. The journal is closed inside the lambda, so closing is part of the time. The
    // printed result is 1 if it is writing and 0 if not.
    time("open with checks and retention", [&] {
        journal::Journal journal(optionsFor(path));
        journal.open();
        return static_cast<std::int64_t>(journal.isWriting());
    });
}

// Marks the start of every pass (the poll of address 0) and counts the events between.
class PassMarks : public zorvel_system::SystemEventListener {
public:
    // Runs on the polling side while timePasses waits on another thread, hence the lock. Each mark
    // keeps the running event count, so the events of a pass are the difference between two marks.
    void onCurrentAddress(int address) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (address == 0) {
            marks.push_back({Clock::now(), events});
            changed.notify_all();
        }
    }
    void onAnswer(const zorvel_system::DeviceEvent&) override { count(); }
    void onDeviceFound(const zorvel_system::DeviceEvent&) override { count(); }
    void onLoopChanged(const zorvel_system::LoopLineEvent&) override { count(); }
    void onLineChanged(const zorvel_system::LoopLineEvent&) override { count(); }
    void onDeviceType(const zorvel_system::DeviceEvent&) override { count(); }
    void onSystemMessage(const zorvel_system::SystemEvent&) override { count(); }

    struct Mark {
        Clock::time_point at;
        long events;
    };
    // Returns a copy taken under the lock, also when the three minutes run out, so the caller has
    // to check its size. Marks made before the call count too, since the condition is tested
    // before waiting.
    std::vector<Mark> wait(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::minutes(3), [&] { return marks.size() >= n; });
        return marks;
    }

private:
    void count() {
        std::lock_guard<std::mutex> lock(mutex);
        ++events;
    }
    // Guards the marks and the event count.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Mark> marks;
    long events = 0;
};

// The mean pass in ms and the events per pass; passes after the first, which finds the devices.
bool timePasses(zorvel_sim::Simulator& sim, const std::string& journalPath, int passes,
                double& passMs, double& eventsPerPass) {
    // The declaration order matters: locals are destroyed in reverse, so the monitor goes first,
    // then the fan-out, the recorder, the journal and at last these marks. No listener is gone
    // while the monitor still points to it.
    PassMarks marks;
    std::unique_ptr<journal::Journal> log;
    std::unique_ptr<journal::JournalListener> recorder;
    std::unique_ptr<journal::FanOutListener> fanOut;
    zorvel_system::SystemEventListener* listener = &marks;
    // An empty path means a run without a journal, where the marks listen to the engine directly.
    // Otherwise they sit behind the recorder, so recording delays the pass they time.
    if (!journalPath.empty()) {
        log = std::make_unique<journal::Journal>(optionsFor(journalPath));
        log->open();
        recorder = std::make_unique<journal::JournalListener>(*log);
        fanOut = std::make_unique<journal::FanOutListener>(
            std::vector<zorvel_system::SystemEventListener*>{recorder.get(), &marks});
        listener = fanOut.get();
    }
    kestrava::Kestrava monitor;
    monitor.setListener(listener);
    if (!monitor.connect(sim.portPath())) {
        std::fprintf(stderr, "cannot open %s\n", sim.portPath().c_str());
        return false;
    }
    monitor.setFastQuery(false);
    monitor.setPrintAnswers(true);
    monitor.startQuery();
    // Measuring n passes takes n + 2 marks. With 5 passes there are seven: the first opens the
    // pass that finds the devices, and the second to the seventh enclose the five that count.
    const auto got = marks.wait(static_cast<std::size_t>(passes) + 2);
    // Polling is stopped before the result is judged, so it ends on the time-out path too.
    monitor.stopQuery();
    if (got.size() < static_cast<std::size_t>(passes) + 2) {
        std::fprintf(stderr, "timed out waiting for passes\n");
        return false;
    }
    const auto& first = got[1];
    const auto& last = got[static_cast<std::size_t>(passes) + 1];
    passMs = std::chrono::duration<double, std::milli>(last.at - first.at).count() / passes;
    eventsPerPass = static_cast<double>(last.events - first.events) / passes;
    return true;
}

bool passes(const std::string& folder, int count) {
    zorvel_sim::SimulatorOptions options;
    options.traceCapacity = 0;
    zorvel_sim::Simulator sim(options);
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return false;
    }
    for (int a = 0; a < 64; ++a) {
        if (!sim.execute("add " + std::to_string(a) + " variant=standard").ok) {
            return false;
        }
    }
    std::printf("\nPasses over 64 devices, every answer logged, %d passes per run\n", count);
    std::printf("%-16s %12s %14s\n", "run", "pass ms", "events/pass");
    double sum[2] = {0, 0};
    for (int round = 0; round < 2; ++round) {
        // The runs alternate without, with, without, with, so a slow drift of the machine falls on
        // both sides. The second run with the journal opens the file that the first one filled.
        for (int withJournal = 0; withJournal < 2; ++withJournal) {
            double passMs = 0, events = 0;
            if (!timePasses(sim, withJournal ? folder + "/passes.db" : std::string(), count, passMs,
                            events)) {
                return false;
            }
            sum[withJournal] += passMs;
            std::printf("%-16s %12.1f %14.1f\n", withJournal ? "with journal" : "without", passMs,
                        events);
            // Each run can take a while; flushing shows its row at once even when the output goes
            // to a file or pipe.
            std::fflush(stdout);
        }
    }
    // Both sums hold two runs, so their ratio equals the ratio of the means: 410 ms against 400 ms
    // prints +2.50 %.
    std::printf("with the journal, a pass takes %+.2f %%\n", (sum[1] / sum[0] - 1) * 100);
    sim.stop();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int burstSize = 20000;
    int rows = 1000000;
    std::string folder;
    int passCount = 5;
    command_line::CommandLine line(
        "journal_bench",
        "The event journal's throughput in bursts, the history's queries on a large journal, and "
        "polling passes with and without the journal.",
        2);
    line.setSynopsis("journal_bench [BURST] [ROWS] [FOLDER] [PASSES]");
    CLI::App& app = line.app();
    // The comparison with the truncated value turns down fractions such as 2.5, and the first test
    // turns down zero and negative numbers.
    const auto atLeastOne = command_line::number(
        [](double n) { return n >= 1 && n == static_cast<int>(n); }, "a whole number above 0");
    app.add_option("BURST", burstSize, "events per burst (20000)")
        ->type_name("")
        ->check(atLeastOne);
    app.add_option("ROWS", rows, "events in the journal that is queried (1000000)")
        ->type_name("")
        ->check(atLeastOne);
    app.add_option("FOLDER", folder,
                   "where the journal files are made and kept (default: a new folder under /tmp, "
                   "removed at the end)")
        ->type_name("");
    app.add_option("PASSES", passCount, "polling passes per run (5)")
        ->type_name("")
        ->check(atLeastOne);
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    // Noted before the folder is filled in below, as afterwards a given folder and a made one look
    // alike.
    const bool keep = !folder.empty();
    if (!keep) {
        char name[] = "/tmp/journal-bench-XXXXXX";
        if (!::mkdtemp(name)) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = name;
    }
    std::printf("journal files in %s (WAL, synchronous=NORMAL)\n\n", folder.c_str());
    std::printf("%-34s %9s %12s %10s %12s\n", "burst", "events", "events/s", "per commit",
                "us/event");
    burst(folder, "1 producer, record() per event", 1, burstSize);
    burst(folder, "2 producers at once", 2, burstSize);
    burst(folder, "4 producers at once", 4, burstSize);
    oneTransaction(folder, burstSize);
    listenerPath(folder, burstSize);
    queries(folder, rows);
    const bool ok = passes(folder, passCount);
    // Each step closes its journals before it returns, so none is open when the folder is deleted.
    // A folder named by the user is left with its files.
    if (!keep) {
        std::filesystem::remove_all(folder);
    }
    // Failure of the polling passes is what this status reports; the earlier steps return no
    // result.
    return ok ? 0 : 1;
}
