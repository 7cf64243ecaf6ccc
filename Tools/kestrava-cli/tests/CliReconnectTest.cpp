#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "journal/JournalReader.h"
#include "journal/TestSupport.h"
#include "zorvel_sim/Simulator.h"

// kestrava-cli --reconnect against a simulated converter that is unplugged and plugged back
// under the same link, as a udev rule's name or a by-id link stays while its pty changes.
namespace kestrava_cli::testing {
namespace {

using namespace std::chrono_literals;
using journal::testing::TempDir;

const std::string kLost = "Нет связи с преобразователем USB-RS485";
const std::string kBack = "Связь с преобразователем USB-RS485 восстановлена";

std::string withoutTime(const std::string& line) {
    static const std::regex stamped(R"(^\[[^\]]+\] (.*)$)");
    std::smatch m;
    return std::regex_match(line, m, stamped) ? m[1].str() : "NO TIME STAMP: " + line;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += withoutTime(line) + "\n";
    }
    return out;
}

int countOf(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return withoutTime(l) == text; }));
}

class CliReconnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        execute("add 4");
    }
    void TearDown() override { sim.stop(); }

    void execute(const std::string& line) {
        const auto reply = sim.execute(line);
        ASSERT_TRUE(reply.ok) << line << ": " << reply.text;
    }
    std::string waitingLine() const { return "Ожидание преобразователя USB-RS485: " + link; }

    TempDir dir;
    const std::string link = dir.file("zorvel");
    zorvel_sim::Simulator sim{[this] {
        zorvel_sim::SimulatorOptions options;
        options.linkPath = link;
        return options;
    }()};
};

// The loss told once, the wait, the return journaled as its own kind, polling anew (a change
// after the return is seen), and the operator's commands refused while there is no port.
TEST_F(CliReconnectTest, ALostConverterIsWaitedForAndPolledAgainWhenItComesBack) {
    const std::string file = dir.file("journal.sqlite");
    CliProcess cli({"--port", link, "--reconnect", "--journal", file});
    ASSERT_TRUE(sim.waitForQueries(4, 3, 20s));
    execute("unplug");
    ASSERT_TRUE(cli.waitForLine(waitingLine())) << cli.errorText;
    cli.send("reset-all");
    cli.send("ack");
    ASSERT_TRUE(cli.waitForLine("Квитировано тревог"));
    execute("replug");
    ASSERT_TRUE(cli.waitForLine(kBack)) << cli.errorText;
    // After the reset of every address, which would clear a fire set before it.
    ASSERT_TRUE(cli.waitForOutput([](const std::vector<std::string>& lines) {
        return countOf(lines, "Поиск приборов") == 2;
    })) << joined(cli.lines);
    ASSERT_TRUE(sim.waitForQueries(4, sim.counters().queries[4] + 2, 20s));
    execute("set 4 loop1=fire");
    ASSERT_TRUE(cli.waitForLine("адрес 4: Шлейф 1 - пожар")) << cli.errorText;
    cli.send("quit");
    EXPECT_EQ(cli.wait(), 0) << cli.errorText;

    EXPECT_EQ(countOf(cli.lines, kLost), 1) << joined(cli.lines);
    const auto lost = std::find_if(cli.lines.begin(), cli.lines.end(),
                                   [](const std::string& l) { return withoutTime(l) == kLost; });
    ASSERT_GE(cli.lines.end() - lost, 5);
    const std::vector<std::string> around(lost, lost + 5);
    // Polling starts as at the start of a run: the model is cleared and every address reset.
    EXPECT_EQ(joined(around), kLost + "\n" + waitingLine() + "\n" + withoutTime(lost[2]) + "\n" +
                                  kBack + "\nСброс всех адресов\n")
        << joined(cli.lines);
    EXPECT_NE(withoutTime(lost[2]).find("Квитировано тревог: 1"), std::string::npos);
    EXPECT_NE(cli.errorText.find("'reset-all' is not carried out"), std::string::npos)
        << cli.errorText;

    std::vector<std::string> kinds;
    journal::JournalReader(file).forEach({}, journal::Order::OldestFirst,
                                         [&](const journal::Entry& e) {
                                             if (!e.address) {
                                                 kinds.push_back(e.kind + " " + e.text);
                                             }
                                             return true;
                                         });
    const auto waited = std::find(kinds.begin(), kinds.end(), "system " + waitingLine());
    ASSERT_NE(waited, kinds.end()) << ::testing::PrintToString(kinds);
    ASSERT_GE(kinds.end() - waited, 3);
    EXPECT_EQ(waited[-1], "disconnect " + kLost);
    EXPECT_EQ(waited[2], "reconnect " + kBack);
}

// Nothing about the wait may hold up the program's end.
TEST_F(CliReconnectTest, SignalsAndQuitEndTheWaitWithStatusZero) {
    for (const int stop : {SIGTERM, SIGINT, 0}) {
        SCOPED_TRACE(stop == 0 ? std::string("quit") : "signal " + std::to_string(stop));
        CliProcess cli({"--port", link, "--reconnect", "--no-journal"});
        ASSERT_TRUE(cli.waitForLine("Поиск приборов")) << cli.errorText;
        execute("unplug");
        ASSERT_TRUE(cli.waitForLine(waitingLine())) << cli.errorText;
        if (stop == 0) {
            cli.send("quit");
        } else {
            cli.signal(stop);
        }
        EXPECT_EQ(cli.wait(), 0) << cli.errorText;
        execute("replug");
    }
}

// The path is back before the port can be opened (udev still setting its mode): the failed
// opens are tried again, and the run goes on once it opens.
TEST_F(CliReconnectTest, APortThatCannotBeOpenedYetIsTriedAgain) {
    CliProcess cli({"--port", link, "--reconnect", "--no-journal"});
    ASSERT_TRUE(cli.waitForLine("Поиск приборов")) << cli.errorText;
    execute("unplug");
    ASSERT_TRUE(cli.waitForLine(waitingLine())) << cli.errorText;
    const std::string notATty = dir.file("not-a-tty");
    std::ofstream(notATty) << "x";
    ASSERT_EQ(::symlink(notATty.c_str(), link.c_str()), 0);
    // Long enough for several failed opens and for the report of them.
    std::this_thread::sleep_for(3s);
    execute("replug");  // replaces the link with the port's
    ASSERT_TRUE(cli.waitForLine(kBack)) << cli.errorText;
    cli.send("quit");
    EXPECT_EQ(cli.wait(), 0) << cli.errorText;
    EXPECT_EQ(countOf(cli.lines, kBack), 1);
}

}  // namespace
}  // namespace kestrava_cli::testing
