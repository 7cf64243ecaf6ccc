#include <atomic>
#include <csignal>

#include "HeadlessMonitor.h"
#include "StopRequests.h"

namespace kestrava_cli {

namespace {

std::atomic<HeadlessMonitor*> running{nullptr};

extern "C" void onStopSignal(int) {
    if (HeadlessMonitor* monitor = running.load()) {
        monitor->requestStop();
    }
}

}  // namespace

StopRequests::StopRequests(HeadlessMonitor& monitor) {
    running = &monitor;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that went away shows as a failed write, not as a silent death.
    std::signal(SIGPIPE, SIG_IGN);
}

StopRequests::~StopRequests() {
    running = nullptr;
}

}  // namespace kestrava_cli
