#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KestravaVersion.h"
#include "RunProgram.h"

namespace {

using command_line::testing::runProgram;

TEST(KestravaSimCommandLine, VersionIsTheProjects) {
    const auto run = runProgram(KESTRAVA_SIM_PROGRAM, {"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("kestrava-sim ") + kestravaVersion + "\n");
    EXPECT_EQ(run.err, "");
}

// Refused before any port is made: no PORT line, the reason in one line, and the status 2 that
// scripts have always seen for a bad argument.
TEST(KestravaSimCommandLine, ABadValueExitsWithTwoAndSaysWhy) {
    const auto run = runProgram(KESTRAVA_SIM_PROGRAM, {"--seed", "-3"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "kestrava-sim: --seed: takes a whole number from 0 to 4294967295, not '-3'\n"
              "Run with --help for more information.\n");
}

// Every number has its range: beyond it a value is refused, not wrapped or truncated.
TEST(KestravaSimCommandLine, NumbersOutsideTheirRangeAreRefused) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--seed", "inf"}, "--seed: takes a whole number from 0 to 4294967295, not 'inf'"},
        {{"--seed", "1e300"}, "not '1e300'"},
        {{"--seed", "4294967296"}, "not '4294967296'"},
        {{"--seed", "1.5"}, "not '1.5'"},
        {{"--seed", "nan"}, "not 'nan'"},
        {{"--switching-on", "inf"},
         "--switching-on: takes a number of milliseconds from 0 to 3600000 (an hour), not 'inf'"},
        {{"--switching-on", "1e300"}, "not '1e300'"},
    };
    for (const auto& [args, reason] : cases) {
        const auto run = runProgram(KESTRAVA_SIM_PROGRAM, args);
        EXPECT_EQ(run.status, 2) << args[1];
        EXPECT_EQ(run.out, "") << args[1];
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    }
    for (const std::vector<std::string>& good :
         {std::vector<std::string>{"--seed", "4294967295", "--version"},
          {"--switching-on", "3600000", "--version"}}) {
        EXPECT_EQ(runProgram(KESTRAVA_SIM_PROGRAM, good).status, 0) << good[1];
    }
}

// A link or trace that cannot be made stops the start with 1, as the help and man page say.
TEST(KestravaSimCommandLine, AnUnwritableLinkOrTraceExitsWithOne) {
    const auto help = runProgram(KESTRAVA_SIM_PROGRAM, {"--help"});
    EXPECT_NE(help.out.find("1 when the simulation cannot start"), std::string::npos) << help.out;
    for (const char* option : {"--link", "--trace"}) {
        const auto run = runProgram(KESTRAVA_SIM_PROGRAM, {option, "/nonexistent/kestrava/x"});
        EXPECT_EQ(run.status, 1) << option << ": " << run.err;
        EXPECT_EQ(run.out, "") << option;
        EXPECT_NE(run.err.find("/nonexistent/kestrava/x"), std::string::npos) << run.err;
    }
}

}  // namespace
