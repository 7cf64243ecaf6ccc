#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "journal/Entry.h"
#include "journal/JournalReader.h"
#include "journal/TestSupport.h"
#include "zorvel_sim/Simulator.h"

// The alert command and `ack` of kestrava-cli, as a child process against the simulated
// installation, with real programs written by the test.
namespace kestrava_cli::testing {
namespace {

using namespace std::chrono_literals;
using journal::testing::TempDir;

std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Waits until the file has at least `count` lines; the program writes them on its own time.
std::vector<std::string> waitForLines(const std::string& path, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> lines = linesOf(path);
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        lines = linesOf(path);
    }
    return lines;
}

std::vector<journal::Entry> rowsOf(const std::string& path) {
    std::vector<journal::Entry> rows;
    journal::JournalReader(path).forEach({}, journal::Order::OldestFirst,
                                         [&](const journal::Entry& e) {
                                             rows.push_back(e);
                                             return true;
                                         });
    return rows;
}

std::string realUser() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? entry->pw_name : "";
}

std::size_t countContaining(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

class CliAlertTest : public ::testing::Test {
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

    // An executable shell script in the test's folder.
    std::string script(const std::string& name, const std::string& body) {
        const std::string path = dir.file(name);
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // A program that writes each event it is given as one line to `out`.
    std::string recorder(const std::string& out) {
        return script("record.sh",
                      "printf '%s|%s|%s|%s|%s|%s\\n' \"$KESTRAVA_CLASS\" \"$KESTRAVA_KIND\" "
                      "\"$KESTRAVA_ADDRESS\" \"$KESTRAVA_TEXT\" \"$KESTRAVA_JOURNAL_ID\" "
                      "\"$KESTRAVA_TIME\" >> '" +
                          out + "'");
    }

    void startPolling(CliProcess& cli) {
        ASSERT_TRUE(cli.started());
        ASSERT_TRUE(sim.waitForQueries(10, 3, 20s));
    }

    void expectOneSystemLine(const std::string& program, const std::string& line);

    zorvel_sim::Simulator sim;
    TempDir dir;
};

TEST_F(CliAlertTest, AFireAndAnAckRunTheProgramWithTheEventAndTheirJournalRows) {
    const std::string out = dir.file("alerts.txt");
    const std::string journalFile = dir.file("journal.sqlite");
    CliProcess cli(
        {"--port", sim.portPath(), "--journal", journalFile, "--alert-command", recorder(out)});
    startPolling(cli);
    execute("set 10 loop1=fire");
    ASSERT_TRUE(cli.waitForLine("Шлейф 1 - пожар")) << cli.errorText;
    const std::vector<std::string> fire = waitForLines(out, 1);
    ASSERT_EQ(fire.size(), 1u);

    const std::string ackText = "Квитировано тревог: 1 (" + realUser() + ")";
    cli.send("ack");
    ASSERT_TRUE(cli.waitForLine(ackText)) << cli.errorText;
    const std::vector<std::string> both = waitForLines(out, 2);
    // A second ack finds nothing left to acknowledge, and says so.
    cli.send("ack");
    ASSERT_TRUE(cli.waitForLine("Квитировано тревог: 0 (")) << cli.errorText;
    waitForLines(out, 3);
    cli.send("quit");
    EXPECT_EQ(cli.wait(), 0) << cli.errorText;

    const std::vector<journal::Entry> rows = rowsOf(journalFile);
    const auto fireRow = std::find_if(rows.begin(), rows.end(), [](const journal::Entry& e) {
        return e.kind == "loop" && e.address == 10 && e.state == 6;
    });
    const auto ackRow = std::find_if(rows.begin(), rows.end(), [&](const journal::Entry& e) {
        return e.kind == "ack" && e.text == ackText;
    });
    ASSERT_NE(fireRow, rows.end());
    ASSERT_NE(ackRow, rows.end());
    EXPECT_GT(ackRow->id, fireRow->id);
    EXPECT_EQ(ackRow->address, std::nullopt);
    // The ack's log line is the row's line, as for any event.
    EXPECT_EQ(countContaining(cli.lines, ackRow->line), 1u);

    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].substr(0, both[0].rfind('|')),
              "fire|loop|10|Шлейф 1 - пожар|" + std::to_string(fireRow->id));
    EXPECT_EQ(both[1].substr(0, both[1].rfind('|')),
              "none|ack||" + ackText + "|" + std::to_string(ackRow->id));
    // UTC with milliseconds, YYYY-MM-DDTHH:MM:SS.mmmZ.
    const std::string time = both[0].substr(both[0].rfind('|') + 1);
    EXPECT_EQ(time.size(), 24u) << time;
    EXPECT_EQ(time.back(), 'Z') << time;
}

TEST_F(CliAlertTest, AHangingProgramHoldsNeitherPollingNorTheLog) {
    const std::string started = dir.file("started.txt");
    // Hangs far beyond every wait of this test; only the monitor's stop ends it.
    const std::string hang =
        script("hang.sh", "echo \"$KESTRAVA_TEXT\" >> '" + started + "'\nexec sleep 1000");
    CliProcess cli({"--port", sim.portPath(), "--no-journal", "--alert-command", hang,
                    "--alert-timeout", "900"});
    startPolling(cli);
    execute("set 10 loop1=fire");
    ASSERT_TRUE(cli.waitForLine("Шлейф 1 - пожар")) << cli.errorText;
    ASSERT_EQ(waitForLines(started, 1).size(), 1u);
    // The program hangs now: the next events are still polled and logged, and wait for it.
    execute("set 3 loop2=triggered");
    ASSERT_TRUE(cli.waitForLine("Шлейф 2 - сработал")) << cli.errorText;
    execute("set 10 loop2=fire");
    ASSERT_TRUE(cli.waitForLine("Шлейф 2 - пожар")) << cli.errorText;
    EXPECT_EQ(linesOf(started).size(), 1u);
    cli.send("quit");
    EXPECT_EQ(cli.wait(), 0) << cli.errorText;
}

TEST_F(CliAlertTest, ALostConverterStillRunsTheProgramBeforeTheMonitorExits) {
    const std::string out = dir.file("alerts.txt");
    // Slow, so that the monitor would be gone long before it ran, had nobody waited for it.
    const std::string slow = script("slow.sh",
                                    "sleep 2\nprintf '%s|%s\\n' \"$KESTRAVA_CLASS\" "
                                    "\"$KESTRAVA_KIND\" >> '" +
                                        out + "'");
    CliProcess cli({"--port", sim.portPath(), "--no-journal", "--alert-command", slow});
    startPolling(cli);
    execute("unplug");
    EXPECT_EQ(cli.wait(), 3) << cli.errorText;
    EXPECT_EQ(linesOf(out), std::vector<std::string>{"fault|disconnect"});
}

// A fire with a program that cannot do its work: the fire runs it once, its failure is one
// system line, logged and journaled; the return to norm is no alarm and runs nothing.
void CliAlertTest::expectOneSystemLine(const std::string& program, const std::string& line) {
    const std::string journalFile = dir.file("journal.sqlite");
    CliProcess cli(
        {"--port", sim.portPath(), "--journal", journalFile, "--alert-command", program});
    startPolling(cli);
    execute("set 10 loop1=fire");
    ASSERT_TRUE(cli.waitForLine(line)) << cli.errorText;
    execute("set 10 loop1=norm");
    ASSERT_TRUE(cli.waitForLine("Шлейф 1 - норма")) << cli.errorText;
    cli.send("quit");
    EXPECT_EQ(cli.wait(), 0) << cli.errorText;
    EXPECT_EQ(countContaining(cli.lines, "Команда оповещения"), 1u);
    const std::vector<journal::Entry> rows = rowsOf(journalFile);
    EXPECT_EQ(std::count_if(
                  rows.begin(), rows.end(),
                  [&](const journal::Entry& e) { return e.kind == "system" && e.text == line; }),
              1);
}

TEST_F(CliAlertTest, AMissingProgramIsOneSystemLine) {
    const std::string missing = dir.file("no-such-siren");
    expectOneSystemLine(missing,
                        "Команда оповещения " + missing + " не запущена: нет такого файла");
}

TEST_F(CliAlertTest, AFailingProgramIsOneSystemLine) {
    const std::string failing = script("fail.sh", "exit 3");
    expectOneSystemLine(failing, "Команда оповещения " + failing + " завершилась с кодом 3");
}

}  // namespace
}  // namespace kestrava_cli::testing
