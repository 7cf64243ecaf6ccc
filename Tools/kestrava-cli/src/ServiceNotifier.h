#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "zorvel_system/SystemEventListener.h"

namespace kestrava_cli {

// Counts what the polling thread gets done: each poll starts by naming its address, and each
// reset command it sends is logged. Both happen under the system control's lock, so a poll
// that hangs stops the count, whatever else (a command thread, the alert command's reports)
// goes on.
class PollProgress : public zorvel_system::SystemEventListener {
public:
    std::uint64_t count() const { return count_.load(); }

    void onCurrentAddress(int) override { ++count_; }
    void onCommand(const zorvel_system::CommandEvent&) override { ++count_; }

private:
    std::atomic<std::uint64_t> count_{0};
};

// What the service manager hears from the monitor: readiness, a status line, the watchdog's
// pings and the stop. Without NOTIFY_SOCKET every call does nothing.
//
// The watchdog is fed only from the progress of polling, not from this thread's own liveness:
// the main loop would go on happily beside a poll that hangs on the port or the journal, and
// only a restart gets such a monitor back. Polling that the operator holds (suspend, stop) is
// his wish and no hang, so the pings go on while it is held.
class ServiceNotifier {
public:
    using Clock = std::chrono::steady_clock;

    ServiceNotifier();
    // The watchdog's interval when given explicitly (for tests); zero disables it.
    explicit ServiceNotifier(std::chrono::microseconds watchdog);

    bool watchdogEnabled() const { return checkEvery.count() > 0; }
    // How often feed() must be called: well under half the watchdog's interval, and at most
    // a second, so that polling's 750 ms passes show as progress at every other check.
    std::chrono::milliseconds checkInterval() const { return checkEvery; }

    void ready(const std::string& status);
    void status(const std::string& status);
    // Before a step of the start that may take long (trimming a large journal): the service
    // manager's start time-out is extended by `by` from now, so that it does not kill a start
    // that is working.
    void extendStart(std::chrono::seconds by, const std::string& status);
    void stopping();

    // True (and WATCHDOG=1 sent) when polling has moved since the last ping, or is held.
    bool feed(std::uint64_t progress, bool held);

private:
    void notify(const std::string& state);

    std::chrono::milliseconds checkEvery{0};
    std::uint64_t lastProgress = 0;
};

}  // namespace kestrava_cli
