/*
 * Words the monitor's state as service manager messages and decides when a watchdog ping is due.
 */
#include "ServiceNotifier.h"

#include <algorithm>

namespace kestrava_cli {

ServiceNotifier::ServiceNotifier(std::chrono::microseconds watchdog) {
    if (watchdog.count() > 0) {
        // A quarter of the interval, within 1 to 1000 ms: 2 s gives 500 ms, 30 s gives 1000 ms.
        checkEvery = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(watchdog / 4),
                                std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
    }
}

void ServiceNotifier::ready(const std::string& status) {
    notify("READY=1\nSTATUS=" + status);
}

void ServiceNotifier::status(const std::string& status) {
    notify("STATUS=" + status);
}

void ServiceNotifier::extendStart(std::chrono::seconds by, const std::string& status) {
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(by).count();
    notify("EXTEND_TIMEOUT_USEC=" + std::to_string(usec) + "\nSTATUS=" + status);
}

void ServiceNotifier::stopping() {
    notify("STOPPING=1\nSTATUS=stopping");
}

bool ServiceNotifier::feed(std::uint64_t progress, bool held) {
    // Any change counts as progress. `lastProgress` starts at 0, so a count still at 0 earns no
    // ping unless held.
    if (progress == lastProgress && !held) {
        return false;
    }
    lastProgress = progress;
    notify("WATCHDOG=1");
    return true;
}

}  // namespace kestrava_cli
