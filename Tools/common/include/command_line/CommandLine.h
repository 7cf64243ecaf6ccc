#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

namespace command_line {

// The command line of one of the project's programs, with the conventions they all share:
//  - `-h, --help` prints the usage line first, then what the program does, its options and the
//    footer (what the program takes besides options, its exit statuses), on stdout; status 0;
//  - `--version`, for the programs that are delivered, prints the name and the project's
//    version on stdout; status 0;
//  - a bad, missing or unknown argument prints one line "NAME: what is wrong" and the hint
//    "Run with --help for more information." on stderr, and ends with the status the program
//    has always used for bad arguments;
//  - a repeated option keeps its last value, as the programs always did;
//  - every option has a long name: a configuration file can give it under that name.
class CommandLine {
public:
    CommandLine(std::string name, std::string description, int failureStatus);

    CLI::App& app() { return app_; }

    // The help's usage line, after "Usage: "; by default CLI11 makes one from the options.
    void setSynopsis(std::string synopsis);
    void addVersion();

    // The status to end the program with after --help, --version or a bad argument, or nothing
    // when the program goes on with the options set.
    std::optional<int> parse(int argc, const char* const* argv, std::ostream& out = std::cout,
                             std::ostream& err = std::cerr);

private:
    CLI::App app_;
    int failureStatus_;
};

// A number as the programs have always read one: the whole text converts with strtod and
// `accept` holds for the value. Otherwise the option's error says it "takes `what`, not '...'".
CLI::Validator number(std::function<bool(double)> accept, const std::string& what);

}  // namespace command_line
