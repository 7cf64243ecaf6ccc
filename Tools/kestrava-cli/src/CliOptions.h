#pragma once

#include <iosfwd>
#include <optional>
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

    // Nothing when the monitor is to run with these options; otherwise the status to exit with
    // after --help or --version (written to `out`) or a bad argument (the reason on `err`).
    std::optional<int> parse(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err);
};

}  // namespace kestrava_cli
