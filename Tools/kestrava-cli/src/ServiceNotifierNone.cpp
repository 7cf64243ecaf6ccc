#include "ServiceNotifier.h"

namespace kestrava_cli {

// Where there is no systemd (Windows) nobody listens: no watchdog, nothing to tell.
ServiceNotifier::ServiceNotifier() : ServiceNotifier(std::chrono::microseconds(0)) {}

void ServiceNotifier::notify(const std::string&) {}

}  // namespace kestrava_cli
