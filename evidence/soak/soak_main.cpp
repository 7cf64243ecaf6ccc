// The soak with an oracle: a seeded random installation changes under the headless monitor, and
// every line of the monitor's log is checked against what the changes require.
// --help lists the options and the exit statuses.

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "RunProgram.h"
#include "SoakRun.h"
#include "command_line/CommandLine.h"

namespace {

const char* const kDescription =
    "The soak with an oracle: a seeded random installation changes under the headless monitor,\n"
    "and every line of the monitor's log is checked against what the changes require.";

const char* const kFooter =
    "Exit status: 0 when every expected event was logged once and in order and nothing else\n"
    "was, 1 when not, 2 for bad arguments.";

}  // namespace

int main(int argc, char** argv) {
    soak::SoakOptions options;
    options.monitorProgram = KESTRAVA_CLI_PATH;
    options.progress = stderr;
    {
        command_line::CommandLine line("kestrava-soak", kDescription, 2);
        CLI::App& app = line.app();
        app.footer(kFooter);
        // Unlike the shared notBelowZero, this refuses 0. It guards both time options and the
        // seed.
        const CLI::Validator positive =
            command_line::number([](double x) { return x > 0; }, "a number above 0");
        // Either sets the time; the one given last counts.
        app.add_option_function<double>(
               "--seconds", [&](double s) { options.seconds = s; },
               "how long changes are made (60 s)")
            ->type_name("S")
            ->check(positive)
            ->trigger_on_parse();
        // Writes to the same field as --seconds, in seconds: 2 minutes are stored as 120.
        // trigger_on_parse runs the callback as soon as the option is read, so the order on the
        // command line decides and "--seconds 30 --minutes 2" gives 120.
        app.add_option_function<double>(
               "--minutes", [&](double m) { options.seconds = m * 60; }, "the same in minutes")
            ->type_name("M")
            ->check(positive)
            ->trigger_on_parse();
        // The chance may be 1 but not 0.
        app.add_option("--chance", options.changeChance,
                       "chance that a settled address changes at a pass (0.3)")
            ->type_name("P")
            ->check(command_line::number([](double x) { return x > 0 && x <= 1; },
                                         "a number above 0 and at most 1"));
        app.add_flag("--defaults", options.monitorDefaults,
                     "the monitor with its default options (search, automatic system reset)");
        // The extended flag stays false unless given, which means the standard variant with 64
        // addresses. The pointers lead into options, so the parser fills the very object the run
        // is later built from.
        soak::addRunOptions(
            app, {&options.seed, "of the random installation (1)", positive, &options.extended,
                  "128 addresses in the extended variant (default: 64 standard)",
                  &options.monitorProgram});
        // Nothing has been started yet, so the program can simply return here.
        if (const std::optional<int> status = line.parse(argc, argv)) {
            return *status;
        }
    }
    // Keeps a write to a vanished monitor from killing the soak before its report is printed; the
    // loss then has to show in the monitor's exit status.
    std::signal(SIGPIPE, SIG_IGN);
    // The address count is worked out from the variant for this line alone, so it must be kept in
    // step with the help text of --extended.
    std::printf("soak: %s, %d addresses, seed %u, changes for %.0f s, monitor %s\n",
                options.extended ? "extended" : "standard", options.extended ? 128 : 64,
                options.seed, options.seconds,
                options.monitorDefaults ? "with its defaults"
                                        : "polling all addresses without automatic reset");
    // Shows the settings while the soak is still running, also when stdout is a file.
    std::fflush(stdout);
    const soak::SoakReport report = soak::SoakRun(options).run();
    report.print(stdout);
    // A report that did not pass gives 1, apart from the 2 that the footer names for bad
    // arguments.
    return report.passed() ? 0 : 1;
}
