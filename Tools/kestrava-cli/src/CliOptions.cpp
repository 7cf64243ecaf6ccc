#include "CliOptions.h"

#include <cmath>

#include "HeadlessMonitor.h"
#include "command_line/CommandLine.h"

namespace kestrava_cli {

namespace {

const char* const kDescription =
    R"(Watches a «Зорвел» installation without a screen: opens the converter's serial port
(19200 baud), resets every address, polls, and writes every event to stdout as one line
of the operator's log (UTF-8, flushed per line).)";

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

SIGINT or SIGTERM or the end of --duration stop polling and close the port.
Exit status: 0 after a normal stop, 1 for bad arguments, 2 when the port cannot be
opened (the reason on stderr), 3 when the converter was lost while polling.)";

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

    if (const std::optional<int> status = line.parse(argc, argv, out, err)) {
        return status;
    }
    extended = protocol == "extended";
    fastQuery = !allAddresses;
    autoResetAll = !noAutoReset;
    queryRepeat = !noQueryRepeat;
    return std::nullopt;
}

}  // namespace kestrava_cli
