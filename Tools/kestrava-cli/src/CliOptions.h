#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "mqtt_gateway/Options.h"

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
    bool reconnect = false;      // a lost converter is waited for, not the end of the run
    bool json = false;           // --format json
    bool journal = true;
    std::string journalPath;      // empty: the window's journal, defaultJournalPath()
    int journalDays = 365;        // 0 keeps events of any age
    int journalMegabytes = 1024;  // 0 sets no limit
    std::string configFile;       // empty: none
    std::string alertCommand;     // empty: no program is run
    double alertTimeoutSeconds = 10;

    // --mqtt and its companions; without a URL, no broker.
    mqtt_gateway::GatewaySettings mqtt;

    // Nothing when the monitor is to run with these options; otherwise the status to exit with
    // after --help or --version (written to `out`) or a bad argument (the reason on `err`).
    std::optional<int> parse(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err);

    // The file to journal to: the one given, or the window's.
    std::string journalFile() const;
};

// Whether a configuration key holds a secret, which only a file its owner alone can read may
// give: every key whose name ends in "password".
bool isSecretKey(const std::string& key);

// The journal the window keeps, so that both monitors of one user write one record:
// Brennor/Kestrava/journal.sqlite in the user's data folder, found as Qt finds it
// (XDG_DATA_HOME when set, else ~/.local/share).
std::string defaultJournalPath();
std::string defaultJournalPath(const char* xdgDataHome, const char* home);

}  // namespace kestrava_cli
