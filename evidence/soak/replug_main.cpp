// The converter unplugged and plugged back in, again and again, under the headless monitor with
// --reconnect: every loss logged once, every return logged and polled on, and how long each
// return took. --help lists the options and the exit statuses.

#include <csignal>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "ReplugRun.h"
#include "RunProgram.h"
#include "command_line/CommandLine.h"

namespace {

const char* const kDescription =
    "The converter unplugged at random points of polling and of command lists and plugged\n"
    "back in under the same link, again and again, under the headless monitor with\n"
    "--reconnect; prints how long each return took from the replug to the monitor's line.";

const char* const kFooter =
    "Exit status: 0 when every loss was logged once with its waiting line, every return was\n"
    "logged, polling went on after each and the monitor ended with 0 at quit; 1 when not, 2\n"
    "for bad arguments.";

}  // namespace

int main(int argc, char** argv) {
    soak::ReplugOptions options;
    options.monitorProgram = KESTRAVA_CLI_PATH;
    options.progress = stderr;
    // Each run gets new random points unless --seed is given. The seed is printed below, so the
    // same points can be asked for again.
    options.seed = std::random_device()();
    {
        command_line::CommandLine line("kestrava-replug", kDescription, 2);
        CLI::App& app = line.app();
        app.footer(kFooter);
        const CLI::Validator nonNegative = soak::notBelowZero();
        // The double is cut to a whole number of cycles; 0 passes the check.
        app.add_option_function<double>(
               "--cycles", [&](double n) { options.cycles = static_cast<int>(n); },
               "times the converter is unplugged and plugged back in (100)")
            ->type_name("N")
            ->check(nonNegative);
        // The seed goes through a double on its way in, which holds every 32-bit whole number
        // exactly, so a printed seed can be given back unchanged.
        soak::addRunOptions(
            app, {&options.seed, "of the random points (default: a new one, printed)", nonNegative,
                  &options.extended, "poll in the extended variant (default: standard)",
                  &options.monitorProgram});
        // Leaves before anything is started when the parser has already settled the exit status.
        if (const std::optional<int> status = line.parse(argc, argv)) {
            return *status;
        }
    }
    // Has to come before the run: a command written to a monitor that has just died would
    // otherwise end this program by signal, with no report.
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("replug: %s, seed %u, %d cycles\n", options.extended ? "extended" : "standard",
                options.seed, options.cycles);
    // Puts the seed out at once, so it is known even if the run is cut short.
    std::fflush(stdout);
    const soak::ReplugReport report = soak::ReplugRun(options).run();
    report.print(stdout);
    // The report is printed in either case; the exit status only sums it up for a calling script.
    return report.passed() ? 0 : 1;
}
