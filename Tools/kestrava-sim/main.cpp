// kestrava-sim: a simulated «Зорвел» installation behind a pseudo-terminal.

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "command_line/CommandLine.h"
#include "zorvel_sim/Scenario.h"
#include "zorvel_sim/Simulator.h"

namespace {

const char* const kDescription =
    "Serves a simulated installation on a new pseudo-terminal and prints `PORT <path>` first.\n"
    "Line commands on standard input (`help` lists them); stops on SIGINT, SIGTERM or `quit`,\n"
    "and with --exit-at-end also when the scenario is over.";

const char* const kFooter =
    "Exit status: 0 after a normal stop, 1 when the simulation cannot start (the\n"
    "pseudo-terminal, the --link or the --trace file cannot be made), 2 for bad arguments or\n"
    "a scenario that cannot be read.";

// Beyond these a number is a slip, and would not fit what it sets.
constexpr double kLongestSwitchingOnMs = 3600 * 1000;
// The largest 32-bit unsigned number, 2^32 - 1. A double holds every whole number up to it
// exactly, so the check for a fraction is reliable.
constexpr double kLargestSeed = 4294967295.0;

}  // namespace

// Reads the options, loads the scenario, prepares the signals, starts the simulator and then
// serves commands until a stop. The order sets the exit status: arguments and scenario are checked
// before a port exists and end with 2, while later failures end with 1.
int main(int argc, char** argv) {
    zorvel_sim::SimulatorOptions options;
    std::string scenarioPath;
    bool exitAtEnd = false;
    {
        command_line::CommandLine line("kestrava-sim", kDescription, 2);
        line.addVersion();
        CLI::App& app = line.app();
        app.footer(kFooter);
        app.add_option("--scenario", scenarioPath,
                       "devices and timeline to start with; without it the bus is empty")
            ->type_name("FILE");
        app.add_option("--link", options.linkPath,
                       "a symbolic link to the port, kept while the port exists")
            ->type_name("PATH");
        app.add_option("--trace", options.traceFile,
                       "one line per character received and per answer, reply or noise sent")
            ->type_name("FILE");
        app.add_flag("--exit-at-end", exitAtEnd, "stop when the scenario is over");
        app.add_option_function<double>(
               "--switching-on", [&](double ms) { options.switchingOnMs = ms; },
               "how long a loop switched on by command stays switching on (1000)")
            ->type_name("MS")
            ->check(command_line::number(
                [](double ms) { return ms >= 0 && ms <= kLongestSwitchingOnMs; },
                "a number of milliseconds from 0 to 3600000 (an hour)"));
        // The range is checked before the value is converted, because converting a double that
        // does not fit an unsigned is undefined. NaN fails every comparison, infinity fails the
        // upper bound, and 1.5 differs from its floor.
        app.add_option_function<double>(
               "--seed", [&](double n) { options.seed = static_cast<unsigned>(n); },
               "seed of the noise bytes (1)")
            ->type_name("N")
            ->check(command_line::number(
                [](double n) { return n >= 0 && n <= kLargestSeed && n == std::floor(n); },
                "a whole number from 0 to 4294967295"));
        // A status means that the program is to end now, as after --version or a bad value; no
        // status means carry on.
        if (const std::optional<int> status = line.parse(argc, argv)) {
            return *status;
        }
    }

    zorvel_sim::Simulator simulator(options);
    if (!scenarioPath.empty()) {
        std::string error;
        const auto scenario = zorvel_sim::Scenario::load(scenarioPath, &error);
        if (!scenario || !simulator.loadScenario(*scenario, &error)) {
            std::cerr << "kestrava-sim: " << error << "\n";
            return 2;
        }
    }

    // Signals are taken through a descriptor, before any thread exists, so that the serving
    // thread never runs a handler and a stop always goes through Simulator::stop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // signalfd reports only signals that are blocked. Left unblocked, they would end the process
    // by their default action before the simulator could be stopped. Threads started later inherit
    // this mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // With the signal ignored, writing to a closed pipe fails with an error and does not kill the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::cerr << "kestrava-sim: signalfd: " << std::strerror(errno) << "\n";
        return 1;
    }

    std::string error;
    if (!simulator.start(&error)) {
        std::cerr << "kestrava-sim: " << error << "\n";
        return 1;
    }
    // Printed only after a successful start, and flushed by endl, so that a script reading through
    // a pipe gets the path at once.
    std::cout << "PORT " << simulator.portPath() << std::endl;

    // Input that has not yet made a whole line; it is kept from one read to the next.
    std::string pending;
    bool inputOpen = true;
    bool done = false;
    while (!done) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // The wait ends after 100 ms at the latest, so the end of the scenario is noticed without
        // any input. Once input is closed only the first descriptor is polled; otherwise its end
        // would be reported at once each time and the loop would spin.
        const int ready = ::poll(fds, inputOpen ? 2 : 1, 100);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            break;
        }
        // Any event counts, not only POLLIN, because a hangup may come alone. The read then
        // returns 0 and input is closed.
        if (ready > 0 && inputOpen && fds[1].revents != 0) {
            char chunk[4096];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                // End of input is no reason to stop: run in the background, the simulator has
                // /dev/null as its input and keeps serving until it is told to stop.
                inputOpen = false;
            } else {
                pending.append(chunk, static_cast<std::size_t>(n));
            }
            std::size_t end;
            // One read may bring several commands or part of one. From "help\nqu" the loop runs
            // help and keeps "qu" for the next read. Lines after a quit in the same chunk are
            // still run, since the request is looked at only after this loop.
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                const zorvel_sim::Simulator::Reply reply = simulator.execute(line);
                if (!reply.text.empty()) {
                    std::cout << (reply.ok ? "" : "error: ") << reply.text << std::endl;
                }
            }
        }
        done = simulator.quitRequested() || (exitAtEnd && simulator.scenarioOver());
    }
    // A signal, quit and the end of the scenario all arrive here.
    simulator.stop();
    ::close(signalFd);
    return 0;
}
