/*
 * Checks that what the monitor prints and what it writes to its journal agree, event by event.
 * Each test runs the monitor as a child process against a fresh simulator, with its files in a
 * temporary folder, and most comparisons read the journal back through rowsOf() after the child
 * has exited. The rows are then turned into JSON or log lines and compared with the child's output
 * as one text. Other tests cover a journal that is switched off, cannot be opened, is damaged, or
 * has to be trimmed by age or size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "journal/Export.h"
#include "journal/Journal.h"
#include "journal/JournalReader.h"
#include "journal/TestSupport.h"
#include "zorvel_sim/Simulator.h"

// kestrava-cli with its journal, as a child process against the simulated installation.
namespace kestrava_cli::testing {
namespace {

using namespace std::chrono_literals;
using journal::testing::TempDir;

std::vector<journal::Entry> rowsOf(const std::string& path) {
    std::vector<journal::Entry> rows;
    // Oldest first is the order in which the child prints its events, so rows and output lines can
    // be compared one to one.
    journal::JournalReader(path).forEach({}, journal::Order::OldestFirst,
                                         [&](const journal::Entry& e) {
                                             rows.push_back(e);
                                             return true;
                                         });
    return rows;
}

std::vector<std::string> jsonLinesOf(const std::vector<journal::Entry>& rows) {
    std::vector<std::string> lines;
    for (const journal::Entry& e : rows) {
        const std::string record = journal::jsonRecord(e);
        // Drops the record's last character, its line end, because cli.lines holds the lines
        // without one.
        lines.push_back(record.substr(0, record.size() - 1));
    }
    return lines;
}

// A row keeps its complete log line, time stamp included, so the comparison with the child's
// output needs no stripping of times.
std::vector<std::string> logLinesOf(const std::vector<journal::Entry>& rows) {
    std::vector<std::string> lines;
    for (const journal::Entry& e : rows) {
        lines.push_back(e.line);
    }
    return lines;
}

// One line per entry, so that a mismatch shows as a diff.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

// Wall clock time since the epoch, the scale of Entry::timeMs; a steady clock could not be used to
// date events in the past.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class CliJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        execute("add 3");
        execute("add 10");
    }
    void TearDown() override { sim.stop(); }

    void execute(const std::string& line) {
        const auto reply = sim.execute(line);
        ASSERT_TRUE(reply.ok) << line << ": " << reply.text;
    }

    // Polls until both devices are found and a fire is reported, then quits.
    void runToAFire(CliProcess& cli) {
        ASSERT_TRUE(cli.started());
        ASSERT_TRUE(sim.waitForQueries(10, 3, 20s));
        execute("set 10 loop1=fire");
        // The fire must be in the log before quit is sent, or the child could stop without having
        // polled it.
        ASSERT_TRUE(cli.waitForLine("Шлейф 1 - пожар")) << cli.errorText;
        cli.send("quit");
        EXPECT_EQ(cli.wait(), 0) << cli.errorText;
    }

    std::string journalFile() const { return dir.file("journal.sqlite"); }

    zorvel_sim::Simulator sim;
    TempDir dir;
};

TEST_F(CliJournalTest, JsonLinesAreTheJournalsRowsAsTheJournalToolWritesThem) {
    CliProcess cli({"--port", sim.portPath(), "--format", "json", "--journal", journalFile()});
    runToAFire(cli);
    const std::vector<journal::Entry> rows = rowsOf(journalFile());
    // Equal text means equal ids, sessions and times as well, so the child has to print what was
    // stored and not a second rendering of the event.
    EXPECT_EQ(joined(cli.lines), joined(jsonLinesOf(rows)));

    const auto fire = std::find_if(rows.begin(), rows.end(), [](const journal::Entry& e) {
        return e.kind == "loop" && e.address == 10;
    });
    ASSERT_NE(fire, rows.end());
    EXPECT_EQ(fire->number, 1);
    EXPECT_EQ(fire->state, 6);
    EXPECT_EQ(fire->text, "Шлейф 1 - пожар");
    EXPECT_GT(fire->id, 0);
    EXPECT_GT(fire->session, 0);
}

TEST_F(CliJournalTest, WithoutAJournalJsonHasNullIdsAndNoFileIsMade) {
    const std::string data = dir.file("data");
    // XDG_DATA_HOME points to a folder that does not exist yet. If the child used its default
    // journal in spite of --no-journal, the folder would appear and the last check would fail.
    CliProcess cli({"--port", sim.portPath(), "--format", "json", "--no-journal"},
                   {"XDG_DATA_HOME=" + data});
    runToAFire(cli);
    ASSERT_FALSE(cli.lines.empty());
    bool sawFire = false;
    for (const std::string& line : cli.lines) {
        const auto object = nlohmann::json::parse(line);
        EXPECT_TRUE(object.at("id").is_null()) << line;
        EXPECT_TRUE(object.at("session").is_null()) << line;
        EXPECT_GT(object.at("time_ms").get<std::int64_t>(), 0) << line;
        EXPECT_EQ(object.at("time").get<std::string>().back(), 'Z') << line;
        EXPECT_NE(object.at("line").get<std::string>().find(object.at("text").get<std::string>()),
                  std::string::npos)
            << line;
        if (object.at("kind") == "loop") {
            // Once seen, the fire stays seen: later loop events can't turn the flag back to false.
            sawFire = sawFire || (object.at("address") == 10 && object.at("number") == 1 &&
                                  object.at("state") == 6);
        }
    }
    EXPECT_TRUE(sawFire);
    EXPECT_FALSE(std::filesystem::exists(data));
}

TEST_F(CliJournalTest, ByDefaultTheWindowsJournalIsWrittenItsFolderMade) {
    const std::string data = dir.file("data");
    CliProcess cli({"--port", sim.portPath()}, {"XDG_DATA_HOME=" + data});
    runToAFire(cli);
    const std::string file = data + "/Brennor/Kestrava/journal.sqlite";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(joined(cli.lines), joined(logLinesOf(rowsOf(file))));
}

// The journal's word is a system message of the log, the first line: the journal is opened
// before polling starts.
TEST_F(CliJournalTest, AJournalThatCannotBeWrittenNeverStopsTheMonitor) {
    // /dev/null is not a folder, so no file can be made beneath it, whatever rights the test runs
    // with.
    const std::string file = "/dev/null/journal.sqlite";
    struct Case {
        const char* ending;
        int status;
    };
    // The unplug last: it ends the simulated installation.
    for (const Case& c : {Case{"quit", 0}, Case{"unplug", 3}}) {
        SCOPED_TRACE(c.ending);
        CliProcess cli({"--port", sim.portPath(), "--journal", file});
        ASSERT_TRUE(cli.waitForLine("адрес 10: Обнаружен прибор")) << cli.errorText;
        ASSERT_TRUE(sim.waitForQueries(10, 3, 20s));
        // The comparison needs a std::string on one side, since == on two char pointers would
        // compare addresses.
        if (c.ending == std::string("quit")) {
            cli.send("quit");
        } else {
            execute("unplug");
        }
        EXPECT_EQ(cli.wait(), c.status) << cli.errorText;
        ASSERT_FALSE(cli.lines.empty());
        // The leading "] " ties the message to the end of the time stamp, so it has to start the
        // text of the line.
        EXPECT_NE(cli.lines[0].find("] Журнал событий " + file + " недоступен: "),
                  std::string::npos)
            << cli.lines[0];
        // One line for the whole run: further events that cannot be written must not repeat the
        // complaint.
        EXPECT_EQ(std::count_if(cli.lines.begin(), cli.lines.end(),
                                [](const std::string& l) {
                                    return l.find("Журнал событий") != std::string::npos;
                                }),
                  1);
    }
}

// With polling held nothing records an event: only the loop's tick can find the file writable
// again, and the events held in memory meanwhile then reach it in order.
TEST_F(CliJournalTest, TheLoopRetriesAJournalThatBecomesWritableWithoutAnyEvent) {
    // The folder "later" is missing, which keeps the journal from opening until the test creates
    // it.
    const std::string file = dir.file("later/journal.sqlite");
    CliProcess cli({"--port", sim.portPath(), "--journal", file});
    ASSERT_TRUE(cli.waitForLine("Журнал событий " + file + " недоступен")) << cli.errorText;
    ASSERT_TRUE(cli.waitForLine("адрес 10: Обнаружен прибор")) << cli.errorText;
    cli.send("suspend");
    std::filesystem::create_directory(dir.file("later"));
    // The longer limit leaves time for the next retry, which no event brings forward.
    ASSERT_TRUE(cli.waitForLine("Журнал событий " + file + " снова записывается", 30s))
        << cli.errorText;
    cli.send("quit");
    EXPECT_EQ(cli.wait(), 0) << cli.errorText;
    // Equality covers the lines printed before the file existed, the complaint about the journal
    // among them: they were held and written later.
    EXPECT_EQ(joined(cli.lines), joined(logLinesOf(rowsOf(file))));
}

TEST_F(CliJournalTest, ADamagedJournalIsMovedAsideAndTheNewOneStartsWithWhy) {
    // The known content lets the check at the end show that the damaged file was kept byte for
    // byte.
    const std::string garbage(8192, 'x');
    std::ofstream(journalFile(), std::ios::binary) << garbage;
    CliProcess cli({"--port", sim.portPath(), "--journal", journalFile()});
    runToAFire(cli);
    ASSERT_FALSE(cli.lines.empty());
    EXPECT_NE(cli.lines[0].find("] Журнал событий " + journalFile() + " повреждён"),
              std::string::npos)
        << cli.lines[0];
    EXPECT_NE(cli.lines[0].find("переименован в " + journalFile() + ".damaged-"), std::string::npos)
        << cli.lines[0];
    const std::vector<journal::Entry> rows = rowsOf(journalFile());
    // The message about the damage is part of this comparison, so it must be in the new journal as
    // well as in the log.
    EXPECT_EQ(joined(cli.lines), joined(logLinesOf(rows)));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].kind, "system");
    EXPECT_FALSE(rows[0].address.has_value());

    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // rfind with position 0 can match at the start of the name only, which makes it a prefix
        // test.
        if (entry.path().filename().string().rfind("journal.sqlite.damaged-", 0) == 0) {
            ++aside;
            std::ifstream in(entry.path(), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
        }
    }
    EXPECT_EQ(aside, 1);
}

TEST_F(CliJournalTest, RetentionOptionsReachTheJournal) {
    // Per run, a journal with one event of three days ago, then 1500 events of 2 kB an hour
    // ago: 3 MB.
    constexpr int kBig = 1500;
    struct Case {
        std::vector<std::string> options;
        bool oldKept;
        bool allBigKept;
    };
    // Without options both kinds of event stay. Two days drop the event that is three days old and
    // keep those of an hour ago. In the last case 0 days sets no age limit, or the hour-old events
    // would all go too; the size limit alone removes the old event and part of the big ones.
    const Case cases[] = {
        {{}, true, true},
        {{"--journal-days", "2"}, false, true},
        {{"--journal-days", "0", "--journal-megabytes", "1"}, false, false},
    };
    int run = 0;
    for (const Case& c : cases) {
        const std::string file = dir.file("retention-" + std::to_string(++run) + ".sqlite");
        SCOPED_TRACE(file);
        std::int64_t firstBig = 0;
        {
            // This block ends before the child starts, so the prefilling journal is destroyed
            // before another process opens the file.
            journal::Journal prefill(journal::testing::optionsFor(file));
            journal::Entry old;
            old.timeMs = nowMs() - 3 * 24 * 3600 * 1000LL;
            old.kind = "system";
            old.text = old.line = "old";
            prefill.record(old);
            for (int i = 0; i < kBig; ++i) {
                journal::Entry big;
                big.timeMs = nowMs() - 3600 * 1000;
                big.kind = "system";
                big.text = "big";
                big.line = std::string(2000, 'b');
                prefill.record(big);
                // The entry has its id after record(); the first one is kept to work out the ids
                // expected below.
                firstBig = i == 0 ? big.id : firstBig;
            }
        }
        std::vector<std::string> arguments = {"--port", sim.portPath(), "--journal", file};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        CliProcess cli(arguments);
        ASSERT_TRUE(cli.waitForLine("Поиск приборов")) << cli.errorText;
        cli.send("quit");
        EXPECT_EQ(cli.wait(), 0) << cli.errorText;

        const std::vector<journal::Entry> rows = rowsOf(file);
        std::vector<std::int64_t> big;
        bool oldKept = false;
        for (const journal::Entry& e : rows) {
            oldKept = oldKept || e.text == "old";
            if (e.text == "big") {
                big.push_back(e.id);
            }
        }
        EXPECT_EQ(oldKept, c.oldKept);
        if (c.allBigKept) {
            EXPECT_EQ(big.size(), static_cast<std::size_t>(kBig));
        } else {
            // The oldest went first, down to what fits in 1 MB.
            ASSERT_FALSE(big.empty());
            // At 2000 bytes a line, about 500 events fit in 1 MB; the bound of 600 leaves some
            // room and is still far below 1500.
            EXPECT_LT(big.size(), 600u);
            // Ids run on without gaps, so the newest big event has firstBig + 1499. It must
            // survive, and the next check wants an unbroken run up to it: ids 1001 to 1500, for
            // example, must be 500 rows.
            EXPECT_EQ(big.back(), firstBig + kBig - 1);
            EXPECT_EQ(big.back() - big.front() + 1, static_cast<std::int64_t>(big.size()));
        }
        // The monitor's own events are all there.
        EXPECT_EQ(rows.size() - big.size() - (oldKept ? 1 : 0), cli.lines.size());
    }
}

}  // namespace
}  // namespace kestrava_cli::testing
