// Fault injection: the converter pulled out at random points of polls and commands, and noise,
// cut answers and check-sum storms on the line, against the headless monitor and the engine.
// --help lists the options and the exit statuses.

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "FaultRun.h"
#include "RunProgram.h"
#include "command_line/CommandLine.h"

namespace {

const char* const kDescription =
    "Fault injection: the converter pulled out at random points of polls and commands, and\n"
    "noise, cut answers and check-sum storms on the line, against the headless monitor and the\n"
    "engine.";

const char* const kFooter =
    "Exit status: 0 when nothing crashed or hung, every lost link was reported once and the log\n"
    "showed the installation as it is once the faults had stopped; 1 when not, 2 for bad\n"
    "arguments.";

}  // namespace

int main(int argc, char** argv) {
    soak::FaultOptions options;
    // Set before parsing, so it stands as the default that --monitor overwrites through the
    // pointer handed to addRunOptions.
    options.monitorProgram = KESTRAVA_CLI_PATH;
    options.progress = stderr;
    {
        command_line::CommandLine line("kestrava-faults", kDescription, 2);
        CLI::App& app = line.app();
        app.footer(kFooter);
        // One validator serves --unplugs, --noise-seconds and --seed, so 0 is accepted for each of
        // them.
        const CLI::Validator nonNegative = soak::notBelowZero();
        // The number is read as a double and cut to an int, so a value of 2.7 that gets through
        // the check would mean 2 unplugs.
        app.add_option_function<double>(
               "--unplugs", [&](double n) { options.unplugs = static_cast<int>(n); },
               "times the converter is pulled out (100)")
            ->type_name("N")
            ->check(nonNegative);
        app.add_option("--noise-seconds", options.noiseSeconds,
                       "how long noise, cut answers and check-sum storms go on (60)")
            ->type_name("S")
            ->check(nonNegative);
        // A probability, with both ends allowed.
        app.add_option("--rate", options.faultRate, "line faults per poll (0.05)")
            ->type_name("P")
            ->check(command_line::number([](double x) { return x >= 0 && x <= 1; },
                                         "a number from 0 to 1"));
        // The RunChoice is a temporary, but the pointers in it lead into options, which outlives
        // the parser. The seed callback copies its pointer, so nothing refers to the temporary
        // once the call returns.
        soak::addRunOptions(app,
                            {&options.seed, "of the installation and the faults (1)", nonNegative,
                             &options.extended, "poll in the extended variant (default: standard)",
                             &options.monitorProgram});
        // A status means the program is to end here with it; an empty result means the options are
        // filled in and the run goes on.
        if (const std::optional<int> status = line.parse(argc, argv)) {
            return *status;
        }
    }
    // With SIGPIPE ignored, a write to a monitor that has already exited fails with an error
    // instead of killing this program; MonitorProcess::send counts on that.
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("faults: %s, seed %u, %d unplugs, line faults for %.0f s at %.3f per poll\n",
                options.extended ? "extended" : "standard", options.seed, options.unplugs,
                options.noiseSeconds, options.faultRate);
    // Stdout is fully buffered when it goes to a file or pipe, so without this the heading, seed
    // included, would not show until the run is over.
    std::fflush(stdout);
    const soak::FaultReport report = soak::FaultRun(options).run();
    report.print(stdout);
    return report.passed() ? 0 : 1;
}
