#include "CliOptions.h"

#include <cmath>
#include <cstdlib>

namespace kestrava_cli {

bool CliOptions::parse(int argc, const char* const* argv, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--port") {
            if (!value(port)) {
                return false;
            }
        } else if (arg == "--protocol") {
            if (!value(text)) {
                return false;
            }
            if (text == "standard") {
                extended = false;
            } else if (text == "extended") {
                extended = true;
            } else {
                error = "--protocol takes standard or extended, not '" + text + "'";
                return false;
            }
        } else if (arg == "--all-addresses") {
            fastQuery = false;
        } else if (arg == "--no-auto-reset") {
            autoResetAll = false;
        } else if (arg == "--no-query-repeat") {
            queryRepeat = false;
        } else if (arg == "--print-answers") {
            printAnswers = true;
        } else if (arg == "--print-commands") {
            printCommands = true;
        } else if (arg == "--duration") {
            if (!value(text)) {
                return false;
            }
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0) {
                error = "--duration takes a positive number of seconds, not '" + text + "'";
                return false;
            }
            durationSeconds = seconds;
        } else {
            error = "unknown argument '" + arg + "'";
            return false;
        }
    }
    if (!help && port.empty()) {
        error = "--port is required";
        return false;
    }
    return true;
}

std::string CliOptions::usage() {
    return R"(Usage: kestrava-cli --port PORT [options]

Watches a «Зорвел» installation without a screen: opens the converter's serial port
(19200 baud), resets every address, polls, and writes every event to stdout as one line
of the operator's log (UTF-8, flushed per line).

Options:
  --port PORT             the converter's serial port: ttyUSB0, /dev/ttyUSB0 or any path
  --protocol VARIANT      standard (addresses 0-63, the default) or extended (0-127)
  --all-addresses         poll every address, not only the devices found by the search
  --no-auto-reset         do not reset the whole system when a device reports a reset
  --no-query-repeat       report a device lost at its first missing answer
  --print-answers         log every full-size answer as bytes
  --print-commands        log the bytes of every command sent
  --duration SECONDS      stop after this time (default: run until stopped)
  -h, --help              this text

Commands on stdin, one per line:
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
opened (the reason on stderr), 3 when the converter was lost while polling.
)";
}

}  // namespace kestrava_cli
