// Fault injection: the converter pulled out at random points of polls and commands, and noise,
// cut answers and check-sum storms on the line, against the headless monitor and the engine.
//
// Usage: kestrava-faults [--unplugs N] [--noise-seconds S] [--rate P] [--seed N] [--extended]
//                        [--monitor PATH]
// Exit status 0 when nothing crashed or hung, every lost link was reported once and the log
// showed the installation as it is once the faults had stopped.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FaultRun.h"

namespace {

bool number(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0;
}

int usage() {
    std::fputs(
        "usage: kestrava-faults [--unplugs N] [--noise-seconds S] [--rate P] [--seed N]\n"
        "                       [--extended] [--monitor PATH]\n"
        "  --unplugs        times the converter is pulled out (100)\n"
        "  --noise-seconds  how long noise, cut answers and check-sum storms go on (60)\n"
        "  --rate           line faults per poll (0.05)\n"
        "  --seed           of the installation and the faults (1)\n"
        "  --extended       poll in the extended variant (default: standard)\n"
        "  --monitor        the kestrava-cli program (the one built with this program)\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    soak::FaultOptions options;
    options.monitorProgram = KESTRAVA_CLI_PATH;
    options.progress = stderr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        double x = 0;
        if (arg == "--extended") {
            options.extended = true;
        } else if (arg == "--unplugs" && value && number(value, x)) {
            options.unplugs = static_cast<int>(x);
            ++i;
        } else if (arg == "--noise-seconds" && value && number(value, x)) {
            options.noiseSeconds = x;
            ++i;
        } else if (arg == "--rate" && value && number(value, x) && x <= 1) {
            options.faultRate = x;
            ++i;
        } else if (arg == "--seed" && value && number(value, x)) {
            options.seed = static_cast<unsigned>(x);
            ++i;
        } else if (arg == "--monitor" && value) {
            options.monitorProgram = value;
            ++i;
        } else {
            return usage();
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("faults: %s, seed %u, %d unplugs, line faults for %.0f s at %.3f per poll\n",
                options.extended ? "extended" : "standard", options.seed, options.unplugs,
                options.noiseSeconds, options.faultRate);
    std::fflush(stdout);
    const soak::FaultReport report = soak::FaultRun(options).run();
    report.print(stdout);
    return report.passed() ? 0 : 1;
}
