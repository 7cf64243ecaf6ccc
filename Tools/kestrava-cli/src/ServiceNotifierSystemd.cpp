#include <systemd/sd-daemon.h>

#include "ServiceNotifier.h"

namespace kestrava_cli {

namespace {

std::chrono::microseconds watchdogOfService() {
    std::uint64_t usec = 0;
    return sd_watchdog_enabled(0, &usec) > 0 ? std::chrono::microseconds(usec)
                                             : std::chrono::microseconds(0);
}

}  // namespace

ServiceNotifier::ServiceNotifier() : ServiceNotifier(watchdogOfService()) {}

void ServiceNotifier::notify(const std::string& state) {
    // Fails only when the service manager is gone, and then nobody is left to tell.
    sd_notify(0, state.c_str());
}

}  // namespace kestrava_cli
