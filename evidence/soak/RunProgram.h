#pragma once

// The options every run program of this folder shares: which random run, which protocol
// variant, and which monitor to run it against.

#include <string>

#include "command_line/CommandLine.h"

namespace soak {

inline CLI::Validator notBelowZero() {
    return command_line::number([](double x) { return x >= 0; }, "a number not below 0");
}

struct RunChoice {
    unsigned* seed;
    const char* seedHelp;
    CLI::Validator seedCheck;
    bool* extended;
    const char* extendedHelp;
    std::string* monitorProgram;
};

inline void addRunOptions(CLI::App& app, const RunChoice& choice) {
    unsigned* seed = choice.seed;
    app.add_option_function<double>(
           "--seed", [seed](double n) { *seed = static_cast<unsigned>(n); }, choice.seedHelp)
        ->type_name("N")
        ->check(choice.seedCheck);
    app.add_flag("--extended", *choice.extended, choice.extendedHelp);
    app.add_option("--monitor", *choice.monitorProgram,
                   "the kestrava-cli program (the one built with this program)")
        ->type_name("PATH");
}

}  // namespace soak
