#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>

#include "CliOptions.h"
#include "HeadlessMonitor.h"

namespace {

std::atomic<kestrava_cli::HeadlessMonitor*> running{nullptr};

extern "C" void onStopSignal(int) {
    if (kestrava_cli::HeadlessMonitor* monitor = running.load()) {
        monitor->requestStop();
    }
}

}  // namespace

int main(int argc, char** argv) {
    kestrava_cli::CliOptions options;
    if (const std::optional<int> status = options.parse(argc, argv, std::cout, std::cerr)) {
        return *status;
    }

    kestrava_cli::HeadlessMonitor monitor(options, 0, stdout, stderr);
    running = &monitor;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that went away shows as a failed write, not as a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    const int status = monitor.run();
    running = nullptr;
    return status;
}
