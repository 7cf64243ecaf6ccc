/*
 * Runs the command line monitor as a child process against a simulated installation and checks its
 * log, error text and exit status. The fixture starts a simulator for each test; execute() changes
 * the simulated installation, while CliProcess carries the operator's commands and signals to the
 * child. Since the child runs on its own time, tests wait for a log line or a number of queries
 * before a step that depends on it. The complete output is compared after wait() has returned the
 * exit status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "KestravaVersion.h"
#include "rs485/PosixSerialPort.h"
#include "zorvel_sim/Simulator.h"

namespace kestrava_cli::testing {
namespace {

using namespace std::chrono_literals;

// The log line without its time stamp: "[<time>] адрес 5: ..." becomes "адрес 5: ...".
std::string withoutTime(const std::string& line) {
    static const std::regex stamped(R"(^\[[^\]]+\] (.*)$)");
    std::smatch m;
    // A line without a stamp keeps its text behind a marker, so the comparison fails and shows
    // which line it was.
    return std::regex_match(line, m, stamped) ? m[1].str() : "NO TIME STAMP: " + line;
}

// One line per entry, so that a mismatch shows as a diff.
std::string withoutTimes(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += withoutTime(line) + "\n";
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

class CliEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
    }
    void TearDown() override { sim.stop(); }

    void execute(const std::string& line) {
        const auto reply = sim.execute(line);
        // ASSERT_TRUE returns from this helper alone: a refused command marks the test as failed,
        // but the calling test goes on.
        ASSERT_TRUE(reply.ok) << line << ": " << reply.text;
    }

    zorvel_sim::Simulator sim;
};

// Builds the lines expected from the resets at the start, in ascending order from address 0. An
// address with a device gives two lines, a silent one gives one without " - OK": highest 63 with
// devices 3 and 10 makes 64 + 2 = 66 lines.
std::vector<std::string> resetLines(int highest, std::vector<int> present) {
    std::vector<std::string> out;
    for (int a = 0; a <= highest; ++a) {
        const bool there = std::find(present.begin(), present.end(), a) != present.end();
        out.push_back("адрес " + std::to_string(a) + ": Отправка команды" + (there ? " - OK" : ""));
        if (there) {
            out.push_back("адрес " + std::to_string(a) + ": Обнаружен прибор");
        }
    }
    return out;
}

TEST_F(CliEndToEndTest, ScriptedSessionGivesTheOperatorsLog) {
    execute("add 3");
    execute("add 10");
    CliProcess cli({"--port", sim.portPath()});
    ASSERT_TRUE(cli.started());
    // Two passes after the search: both devices polled twice since.
    ASSERT_TRUE(sim.waitForQueries(10, 3, 20s));
    execute("set 10 loop1=fire");
    ASSERT_TRUE(cli.waitForLine("Шлейф 1 - пожар"));
    // Each command waits for its lines: two command threads may reach the bus in either order.
    const auto confirmedCommands = [](std::size_t count) {
        // The count is captured by value because the returned predicate outlives this call.
        return [count](const std::vector<std::string>& lines) {
            return static_cast<std::size_t>(
                       std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                           return l.find("Отправка команды - OK") != std::string::npos;
                       })) >= count;
        };
    };
    ASSERT_TRUE(cli.waitForOutput(confirmedCommands(2)));  // the resets of 3 and 10 at the start
    cli.send("reset 10");
    ASSERT_TRUE(cli.waitForOutput(confirmedCommands(3)));
    cli.send("send standard all equipment");
    // The count runs over the whole output so far: 2 from the start, 1 from the reset of 10 and 1
    // from each of the two devices make 5.
    ASSERT_TRUE(cli.waitForOutput(confirmedCommands(5)));
    cli.send("frobnicate");
    cli.send("quit");
    EXPECT_EQ(cli.wait(), 0);
    EXPECT_NE(cli.errorText.find("unknown command 'frobnicate'"), std::string::npos)
        << cli.errorText;

    std::vector<std::string> expected = {"Сброс всех адресов"};
    for (const std::string& line : resetLines(63, {3, 10})) {
        expected.push_back(line);
    }
    const std::vector<std::string> rest = {
        "Поиск приборов",
        "адрес 3: Тип прибора - этажный",
        "адрес 10: Тип прибора - этажный",
        "адрес 10: Шлейф 1 - пожар",
        "адрес 10: Отправка команды - OK",
        "адрес 3: Отправка команды - OK",
        "адрес 10: Отправка команды - OK",
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    // The whole log is compared, so an extra, missing or reordered line fails too. The last two
    // entries also fix the order of a command to all equipment: device 3 before device 10.
    EXPECT_EQ(withoutTimes(cli.lines), joined(expected));
}

TEST_F(CliEndToEndTest, AMissingPortIsExplainedAndExitsWithTwo) {
    CliProcess cli({"--port", "/dev/ttyKestravaMissing"});
    EXPECT_EQ(cli.wait(), 2);
    // The log stays empty: a port that cannot be opened is explained in the error text alone.
    EXPECT_TRUE(cli.lines.empty());
    EXPECT_NE(cli.errorText.find("/dev/ttyKestravaMissing"), std::string::npos) << cli.errorText;
    EXPECT_NE(cli.errorText.find("ls /dev/ttyUSB*"), std::string::npos) << cli.errorText;
}

// A modem manager probing the converter holds its port for a moment: the monitor says so once,
// waits, and polls as soon as the port is free.
TEST_F(CliEndToEndTest, ABusyPortIsWaitedForWithOneMessage) {
    execute("add 4");
    // Held by pointer so that the test can let go of the port in the middle, while the child is
    // already waiting for it.
    auto holder = std::make_unique<rs485::PosixSerialPort>();
    ASSERT_TRUE(holder->open(sim.portPath(), 19200));
    // The wait is meant to run out: within 3.5 seconds no reset line may appear, as the port is
    // still held.
    CliProcess cli({"--port", sim.portPath()});
    // Three tries at least before the port is let go.
    EXPECT_FALSE(cli.waitForLine("Сброс всех адресов", 3500ms)) << cli.errorText;
    holder.reset();
    // A query to device 4 proves that the child took the port by itself once it was free.
    ASSERT_TRUE(sim.waitForQueries(4, 1, 20s)) << cli.errorText;
    cli.send("quit");
    EXPECT_EQ(cli.wait(), 0);
    const std::string said = cli.errorText;
    EXPECT_NE(said.find("busy"), std::string::npos) << said;
    EXPECT_NE(said.find("waiting until the port is free"), std::string::npos) << said;
    const auto times = [&](const std::string& part) {
        std::size_t n = 0;
        // Searching on from at + 1 steps past the match just counted; from at itself, find would
        // return the same place forever.
        for (std::size_t at = said.find(part); at != std::string::npos;
             at = said.find(part, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(times("busy"), 1u) << said;
}

TEST_F(CliEndToEndTest, ABusyPortIsLeftAtOnceWhenStopped) {
    rs485::PosixSerialPort holder;
    ASSERT_TRUE(holder.open(sim.portPath(), 19200));
    CliProcess cli({"--port", sim.portPath()});
    // The predicate ignores the log lines and looks at the error text, where the waiting message
    // goes.
    ASSERT_TRUE(cli.waitForOutput([&](const std::vector<std::string>&) {
        return cli.errorText.find("waiting until") != std::string::npos;
    }));
    cli.signal(SIGTERM);
    // The holder still has the port here, so the child can't have got out of its wait by opening
    // it; the signal has to end that wait within 5 seconds.
    EXPECT_EQ(cli.wait(5s), 0) << cli.errorText;
}

// A megabyte on one line, and a line that would clear the terminal: a short, escaped part of
// each is quoted, and the monitor goes on.
TEST_F(CliEndToEndTest, ALongOrHostileLineIsQuotedShortAndEscaped) {
    execute("add 4");
    CliProcess cli({"--port", sim.portPath(), "--no-journal"});
    ASSERT_TRUE(sim.waitForQueries(4, 1, 20s));
    // 1 << 20 is 1,048,576 characters, far above the limit of 4096 that the message names.
    cli.send(std::string(1 << 20, 'x'));
    cli.send("\x1b[2J\x1b]0;owned\x07 now");
    cli.send("quit");
    EXPECT_EQ(cli.wait(), 0);
    // The bound covers all messages together, so it fails if the long line is echoed in full.
    EXPECT_LT(cli.errorText.size(), 1000u) << cli.errorText.substr(0, 1000);
    EXPECT_NE(cli.errorText.find("a line longer than 4096 bytes is ignored: '" +
                                 std::string(40, 'x') + "...'"),
              std::string::npos)
        << cli.errorText.substr(0, 1000);
    // The quote ends before " now": just the first word of the line is named as the command, with
    // its control bytes written out as \x1b and \x07.
    EXPECT_NE(cli.errorText.find("unknown command '\\x1b[2J\\x1b]0;owned\\x07'"), std::string::npos)
        << cli.errorText;
    EXPECT_EQ(cli.errorText.find('\x1b'), std::string::npos);
}

TEST_F(CliEndToEndTest, AnUnplugEndsWithTheLogLineAndExitStatusThree) {
    execute("add 4");
    CliProcess cli({"--port", sim.portPath()});
    ASSERT_TRUE(sim.waitForQueries(4, 3, 20s));
    execute("unplug");
    EXPECT_EQ(cli.wait(), 3);
    ASSERT_FALSE(cli.lines.empty());
    // The lost link has to be the last line of the log, and the count below makes sure it is
    // reported once.
    EXPECT_EQ(withoutTime(cli.lines.back()), "Нет связи с преобразователем USB-RS485");
    EXPECT_EQ(std::count_if(
                  cli.lines.begin(), cli.lines.end(),
                  [](const std::string& l) { return l.find("Нет связи") != std::string::npos; }),
              1);
    EXPECT_NE(cli.errorText.find("lost"), std::string::npos) << cli.errorText;
}

// Five extended lists of 128 resets: the link dies under the first, with the others queued.
TEST_F(CliEndToEndTest, AnUnplugUnderQueuedResetsOfAllEndsWithStatusThree) {
    execute("add 4 variant=extended");
    CliProcess cli({"--port", sim.portPath(), "--protocol", "extended", "--all-addresses"});
    ASSERT_TRUE(sim.waitForQueries(4, 1, 20s));
    for (int list = 0; list < 5; ++list) {
        cli.send("reset-all");
    }
    // The first list is on the bus: address 2 reset once at the start of polling, once by it.
    ASSERT_TRUE(cli.waitForOutput([](const std::vector<std::string>& lines) {
        // The whole line is compared, without " - OK", because the single device is at address 4
        // and nothing answers at address 2.
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                   return withoutTime(l) == "адрес 2: Отправка команды";
               }) >= 2;
    }));
    execute("unplug");
    EXPECT_EQ(cli.wait(), 3);
    ASSERT_FALSE(cli.lines.empty());
    EXPECT_EQ(withoutTime(cli.lines.back()), "Нет связи с преобразователем USB-RS485");
}

TEST_F(CliEndToEndTest, SignalsAndTheDurationStopWithStatusZero) {
    execute("add 4");
    for (int sig : {SIGINT, SIGTERM}) {
        CliProcess cli({"--port", sim.portPath()});
        // The search line comes from a monitor that is already running, so main has set up the
        // signal handling by then. A signal sent sooner could end the child before it can return
        // status 0.
        ASSERT_TRUE(cli.waitForLine("Поиск приборов"));
        cli.signal(sig);
        EXPECT_EQ(cli.wait(), 0) << "signal " << sig;
    }
    CliProcess timed({"--port", sim.portPath(), "--duration", "1.5"});
    timed.closeInput();  // no operator: the monitor keeps running until the time is up
    EXPECT_EQ(timed.wait(), 0);
    EXPECT_FALSE(timed.lines.empty());
}

TEST_F(CliEndToEndTest, BadArgumentsExitWithOneHelpAndVersionWithZero) {
    CliProcess cli({"--port"});
    EXPECT_EQ(cli.wait(), 1);
    EXPECT_NE(cli.errorText.find("--help"), std::string::npos);
    // The port "p" need not exist: the bad value is found while parsing, so the status is 1 and
    // not the 2 of a port that cannot be opened.
    CliProcess badValue({"--port", "p", "--protocol", "fast"});
    EXPECT_EQ(badValue.wait(), 1);
    EXPECT_EQ(badValue.errorText,
              "kestrava-cli: --protocol: takes standard or extended, not 'fast'\n"
              "Run with --help for more information.\n");
    EXPECT_TRUE(badValue.lines.empty());
    CliProcess help({"--help"});
    EXPECT_EQ(help.wait(), 0);
    ASSERT_FALSE(help.lines.empty());
    EXPECT_NE(help.lines[0].find("Usage: kestrava-cli"), std::string::npos);
    CliProcess version({"--version"});
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.lines,
              std::vector<std::string>{"kestrava-cli " + std::string(kestravaVersion)});
    EXPECT_EQ(version.errorText, "");
}

}  // namespace
}  // namespace kestrava_cli::testing
