// kestrava-sim: a simulated «Зорвел» installation behind a pseudo-terminal.

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "zorvel_sim/Scenario.h"
#include "zorvel_sim/Simulator.h"

namespace {

const char* const kUsage =
    "usage: kestrava-sim [--scenario FILE] [--link PATH] [--trace FILE] [--exit-at-end]\n"
    "                    [--switching-on MS] [--seed N]\n"
    "Serves a simulated installation on a new pseudo-terminal and prints `PORT <path>` first.\n"
    "Line commands on standard input (`help` lists them); stops on SIGINT, SIGTERM or `quit`,\n"
    "and with --exit-at-end also when the scenario is over.\n";

bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    zorvel_sim::SimulatorOptions options;
    std::string scenarioPath;
    bool exitAtEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double number = 0;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--exit-at-end") {
            exitAtEnd = true;
        } else if (arg == "--scenario" && hasValue) {
            scenarioPath = argv[++i];
        } else if (arg == "--link" && hasValue) {
            options.linkPath = argv[++i];
        } else if (arg == "--trace" && hasValue) {
            options.traceFile = argv[++i];
        } else if (arg == "--switching-on" && hasValue && parseNumber(argv[i + 1], number)) {
            options.switchingOnMs = number;
            ++i;
        } else if (arg == "--seed" && hasValue && parseNumber(argv[i + 1], number)) {
            options.seed = static_cast<unsigned>(number);
            ++i;
        } else {
            std::cerr << "kestrava-sim: bad argument '" << arg << "'\n" << kUsage;
            return 2;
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
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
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
    std::cout << "PORT " << simulator.portPath() << std::endl;

    std::string pending;
    bool inputOpen = true;
    bool done = false;
    while (!done) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ::poll(fds, inputOpen ? 2 : 1, 100);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            break;
        }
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
    simulator.stop();
    ::close(signalFd);
    return 0;
}
