#include <gtest/gtest.h>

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
              "kestrava-sim: --seed: takes a number not below 0, not '-3'\n"
              "Run with --help for more information.\n");
}

}  // namespace
