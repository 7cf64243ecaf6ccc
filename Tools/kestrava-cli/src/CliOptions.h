#pragma once

#include <string>

namespace kestrava_cli {

// The command line of the headless monitor. The defaults are those of the operator's program
// at its first start.
struct CliOptions {
    std::string port;
    bool extended = false;
    bool fastQuery = true;
    bool autoResetAll = true;
    bool queryRepeat = true;
    bool printAnswers = false;
    bool printCommands = false;
    double durationSeconds = 0;  // 0: until a signal, `quit` or the converter is lost
    bool help = false;

    // False with `error` set when the arguments cannot be used.
    bool parse(int argc, const char* const* argv, std::string& error);

    static std::string usage();
};

}  // namespace kestrava_cli
