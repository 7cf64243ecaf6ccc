// The soak with an oracle: a seeded random installation changes under the headless monitor, and
// every line of the monitor's log is checked against what the changes require.
//
// Usage: kestrava-soak [--seconds S | --minutes M] [--seed N] [--extended] [--chance P]
//                      [--defaults] [--monitor PATH]
// Exit status 0 when every expected event was logged once and in order and nothing else was.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SoakRun.h"

namespace {

bool number(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out > 0;
}

int usage() {
    std::fputs(
        "usage: kestrava-soak [--seconds S | --minutes M] [--seed N] [--extended] [--chance P]\n"
        "                     [--defaults] [--monitor PATH]\n"
        "  --seconds, --minutes  how long changes are made (60 s)\n"
        "  --seed                of the random installation (1)\n"
        "  --extended            128 addresses in the extended variant (default: 64 standard)\n"
        "  --chance              chance that a settled address changes at a pass (0.3)\n"
        "  --defaults            the monitor with its default options (search, automatic\n"
        "                        reset of the whole system) instead of all addresses and no\n"
        "                        automatic reset\n"
        "  --monitor             the kestrava-cli program (the one built with this program)\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    soak::SoakOptions options;
    options.monitorProgram = KESTRAVA_CLI_PATH;
    options.progress = stderr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        double x = 0;
        if (arg == "--extended") {
            options.extended = true;
        } else if (arg == "--defaults") {
            options.monitorDefaults = true;
        } else if (arg == "--seconds" && value && number(value, x)) {
            options.seconds = x;
            ++i;
        } else if (arg == "--minutes" && value && number(value, x)) {
            options.seconds = x * 60;
            ++i;
        } else if (arg == "--seed" && value && number(value, x)) {
            options.seed = static_cast<unsigned>(x);
            ++i;
        } else if (arg == "--chance" && value && number(value, x) && x <= 1) {
            options.changeChance = x;
            ++i;
        } else if (arg == "--monitor" && value) {
            options.monitorProgram = value;
            ++i;
        } else {
            return usage();
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("soak: %s, %d addresses, seed %u, changes for %.0f s, monitor %s\n",
                options.extended ? "extended" : "standard", options.extended ? 128 : 64,
                options.seed, options.seconds,
                options.monitorDefaults ? "with its defaults"
                                        : "polling all addresses without automatic reset");
    std::fflush(stdout);
    const soak::SoakReport report = soak::SoakRun(options).run();
    report.print(stdout);
    return report.passed() ? 0 : 1;
}
