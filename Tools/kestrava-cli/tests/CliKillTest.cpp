#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "journal/JournalReader.h"
#include "journal/Schema.h"
#include "journal/TestSupport.h"
#include "zorvel_sim/Simulator.h"

// What the operator has seen is on disk: kestrava-cli, killed with SIGKILL at random moments of
// a busy installation, has journaled every line it printed. Every other round is killed the
// instant a line chosen at random arrives, when a monitor that printed before committing would
// still be writing that very line's row. The rounds share one journal file, so every start
// also opens a file whose writer was killed.
//
// KESTRAVA_KILL_ROUNDS sets the number of rounds (25) and KESTRAVA_KILL_SEED the random seed of the
// moments (random, printed), for longer runs by hand.
namespace kestrava_cli::testing {
namespace {

using namespace std::chrono_literals;

int fromEnvironment(const char* name, int otherwise) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : otherwise;
}

// Turns both loops, both lines and the tamper of one device after another on and off, a few
// hundred times a second: a poll finds up to five changes.
class Changes {
public:
    Changes(zorvel_sim::Simulator& sim, int devices)
        : thread([this, &sim, devices] {
              for (int n = 0; !stop; ++n) {
                  const std::string address = std::to_string(1 + n % devices);
                  sim.execute((n / devices) % 2 == 0
                                  ? "set " + address +
                                        " loop1=fire loop2=attention line3=triggered "
                                        "line4=fault tamper=1"
                                  : "set " + address +
                                        " loop1=norm loop2=norm line3=norm line4=norm tamper=0");
                  std::this_thread::sleep_for(3ms);
              }
          }) {}
    ~Changes() {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST(CliKillTest, EveryPrintedLineIsInTheJournalAfterAKillAtAnyMoment) {
    const int rounds = fromEnvironment("KESTRAVA_KILL_ROUNDS", 25);
    const unsigned seed =
        static_cast<unsigned>(fromEnvironment("KESTRAVA_KILL_SEED", std::random_device()()));
    std::cout << "rounds " << rounds << ", seed " << seed << std::endl;
    std::mt19937 random(seed);
    // Up to 3 s: from the journal's opening through the resets and the search into polling;
    // or the line that brings the kill, up to about as far.
    std::uniform_int_distribution<int> moment(0, 3000);
    std::uniform_int_distribution<std::size_t> lineCount(1, 250);

    constexpr int kDevices = 40;
    zorvel_sim::SimulatorOptions simOptions;
    simOptions.traceCapacity = 0;
    zorvel_sim::Simulator sim(simOptions);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    for (int a = 1; a <= kDevices; ++a) {
        ASSERT_TRUE(sim.execute("add " + std::to_string(a)).ok);
    }
    Changes changes(sim, kDevices);

    journal::testing::TempDir dir;
    const std::string file = dir.file("journal.sqlite");
    std::int64_t lastSession = 0;
    std::size_t printed = 0;
    std::size_t unprinted = 0;
    for (int round = 1; round <= rounds; ++round) {
        const bool atALine = round % 2 == 0;
        const int killAtMs = moment(random);
        const std::size_t killAtLine = lineCount(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " +
                     (atALine ? "at line " + std::to_string(killAtLine)
                              : "at " + std::to_string(killAtMs) + " ms"));
        // Every answer a line of its own: dozens of events a second besides the changes.
        CliProcess cli({"--port", sim.portPath(), "--journal", file, "--print-answers"});
        ASSERT_TRUE(cli.started());
        if (atALine) {
            ASSERT_TRUE(cli.waitForOutput([&](const std::vector<std::string>& lines) {
                return lines.size() >= killAtLine;
            })) << cli.errorText;
        } else {
            cli.waitForOutput([](const std::vector<std::string>&) { return false; },
                              std::chrono::milliseconds(killAtMs));
        }
        cli.signal(SIGKILL);
        ASSERT_EQ(cli.wait(), 128 + SIGKILL) << cli.errorText;

        // This start's rows, in the order they were committed.
        std::map<std::int64_t, std::vector<std::string>> sessions;
        try {
            journal::JournalReader(file).forEach({}, journal::Order::OldestFirst,
                                                 [&](const journal::Entry& e) {
                                                     if (e.session > lastSession) {
                                                         sessions[e.session].push_back(e.line);
                                                     }
                                                     return true;
                                                 });
        } catch (const journal::JournalError& e) {
            // Killed before its first commit, the monitor may leave no file, or an empty one;
            // then it must have printed nothing either, which the check below sees.
            SCOPED_TRACE(e.what());
        }
        ASSERT_LE(sessions.size(), 1u);
        const std::vector<std::string> journaled =
            sessions.empty() ? std::vector<std::string>() : sessions.begin()->second;
        if (!sessions.empty()) {
            lastSession = sessions.begin()->first;
        }
        // The lines printed, in order, among the rows: the journal may hold more, never less.
        std::size_t next = 0;
        for (const std::string& line : cli.lines) {
            while (next < journaled.size() && journaled[next] != line) {
                ++next;
            }
            ASSERT_LT(next, journaled.size())
                << "printed but not journaled: " << line << "\n(" << cli.lines.size()
                << " lines printed, " << journaled.size() << " journaled)";
            ++next;
        }
        printed += cli.lines.size();
        unprinted += journaled.size() - cli.lines.size();
    }
    std::cout << printed << " lines printed in " << rounds << " rounds, all journaled; "
              << unprinted << " rows journaled but not yet printed at the kill" << std::endl;
    EXPECT_GT(printed, 0u);
}

}  // namespace
}  // namespace kestrava_cli::testing
