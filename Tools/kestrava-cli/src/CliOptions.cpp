#include "CliOptions.h"

#include <cmath>
#include <cstdlib>

#include "HeadlessMonitor.h"
#include "MqttLink.h"
#include "command_line/CommandLine.h"

namespace kestrava_cli {

namespace {

const char* const kDescription =
    R"(Watches a «Зорвел» installation without a screen: opens the converter's serial port
(19200 baud), resets every address, polls, and writes every event to stdout as one line
of the operator's log (UTF-8, flushed per line). Every event is committed to the event
journal before its line is written.)";

const char* const kFooter = R"(Commands on stdin, one per line:
  reset-all               reset command to every polled device (every address of the
                          variant while polling is stopped; nothing while a search has
                          found no device yet)
  reset ADDRESS           reset command to one address
  suspend | resume        hold polling before its next poll, and let it go on
  stop | start            stop polling; start it anew (model cleared, every address reset)
  send VARIANT TARGET [FLAG...]
                          any command frame: VARIANT is standard or extended, TARGET an
                          address or `all` (as for reset-all), FLAGs are
                            standard: reset fire equipment outputs bit=N (N 0-7, any
                                      bit of the flag byte)
                            extended: reset cancel-alarm group=N (0-7) loop1-on loop1-off
                                      loop2-on loop2-off out-on=N out-off=N (N 1-8)
                          e.g.  send standard 5 reset
                                send extended all group=3 out-on=2
  quit                    stop polling, close the port and exit
Errors in a command line are reported on stderr; the monitor goes on.

The journal is by default the window's, in the user's data folder:
  $XDG_DATA_HOME/Brennor/Kestrava/journal.sqlite (~/.local/share when XDG_DATA_HOME is
  unset). A journal that cannot be written never stops the monitor: it says so in the log,
  keeps the events in memory and tries again.
--format json writes each event as one JSON object per line with the journal's fields
(id, time_ms, time, session, address, kind, number, state, text, line); id and session are
null for an event that is not in the journal (--no-journal, or while it cannot be written).

SIGINT or SIGTERM or the end of --duration stop polling and close the port.
Exit status: 0 after a normal stop, 1 for bad arguments, 2 when the port cannot be
opened (the reason on stderr), 3 when the converter was lost while polling.)";

// A whole number of at most nine digits, so that it fits an int: "takes `what`, not '...'".
CLI::Validator wholeNumber(const std::string& what) {
    return CLI::Validator(
        [what](std::string& text) -> std::string {
            const bool digits = !text.empty() && text.size() <= 9 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            return digits ? std::string() : "takes " + what + ", not '" + text + "'";
        },
        "");
}

}  // namespace

std::optional<int> CliOptions::parse(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err) {
    command_line::CommandLine line("kestrava-cli", kDescription, HeadlessMonitor::Failure);
    line.setSynopsis("kestrava-cli --port PORT [options]");
    line.addVersion();
    CLI::App& app = line.app();
    app.footer(kFooter);
    app.add_option("--port", port, "the converter's serial port: ttyUSB0, /dev/ttyUSB0 or any path")
        ->type_name("PORT")
        ->required();
    std::string protocol = "standard";
    app.add_option("--protocol", protocol,
                   "standard (addresses 0-63, the default) or extended (0-127)")
        ->type_name("VARIANT")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return text == "standard" || text == "extended"
                           ? std::string()
                           : "takes standard or extended, not '" + text + "'";
            },
            ""));
    bool allAddresses = false;
    bool noAutoReset = false;
    bool noQueryRepeat = false;
    app.add_flag("--all-addresses", allAddresses,
                 "poll every address, not only the devices found by the search");
    app.add_flag("--no-auto-reset", noAutoReset,
                 "do not reset the whole system when a device reports a reset");
    app.add_flag("--no-query-repeat", noQueryRepeat,
                 "report a device lost at its first missing answer");
    app.add_flag("--print-answers", printAnswers, "log every full-size answer as bytes");
    app.add_flag("--print-commands", printCommands, "log the bytes of every command sent");
    app.add_option("--duration", durationSeconds,
                   "stop after this time (default: run until stopped)")
        ->type_name("SECONDS")
        ->check(command_line::number([](double s) { return std::isfinite(s) && s > 0; },
                                     "a positive number of seconds"));
    std::string formatName = "text";
    app.add_option("--format", formatName,
                   "text (the log lines, the default) or json (one object per event)")
        ->type_name("FORMAT")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return text == "text" || text == "json" ? std::string()
                                                        : "takes text or json, not '" + text + "'";
            },
            ""));
    bool noJournal = false;
    app.add_flag("--no-journal", noJournal, "keep no journal: the events go to stdout only");
    const std::vector<CLI::Option*> journalOptions = {
        app.add_option("--journal", journalPath, "the journal file (default: the window's)")
            ->type_name("FILE")
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    return text.empty() ? "takes a file name, not ''" : std::string();
                },
                "")),
        app.add_option("--journal-days", journalDays,
                       "keep events this many days (365; 0: no limit)")
            ->type_name("DAYS")
            ->check(wholeNumber("a whole number of days")),
        app.add_option("--journal-megabytes", journalMegabytes,
                       "keep the journal this small, oldest out first (1024; 0: no limit)")
            ->type_name("MB")
            ->check(wholeNumber("a whole number of megabytes")),
    };
    addMqttOptions(app, mqtt);
    // Said here rather than with CLI11's `excludes`, which would crowd the help.
    app.callback([&] {
        for (const CLI::Option* option : journalOptions) {
            if (noJournal && option->count() > 0) {
                throw CLI::ValidationError(
                    "--no-journal",
                    "keeps no journal, so " + option->get_name() + " has nothing to set");
            }
        }
    });

    if (const std::optional<int> status = line.parse(argc, argv, out, err)) {
        return status;
    }
    extended = protocol == "extended";
    fastQuery = !allAddresses;
    autoResetAll = !noAutoReset;
    queryRepeat = !noQueryRepeat;
    json = formatName == "json";
    journal = !noJournal;
    return std::nullopt;
}

std::string CliOptions::journalFile() const {
    return journalPath.empty() ? defaultJournalPath() : journalPath;
}

std::string defaultJournalPath() {
    return defaultJournalPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::string defaultJournalPath(const char* xdgDataHome, const char* home) {
    // As Qt's GenericDataLocation reads them, which the window's folder is made from: a set
    // XDG_DATA_HOME is taken as it is; without HOME, the home is the root.
    std::string data;
    if (xdgDataHome && *xdgDataHome) {
        data = xdgDataHome;
    } else {
        std::string homeFolder = home ? home : "";
        while (!homeFolder.empty() && homeFolder.back() == '/') {
            homeFolder.pop_back();
        }
        data = homeFolder + "/.local/share";
    }
    return data + "/Brennor/Kestrava/journal.sqlite";
}

}  // namespace kestrava_cli
