#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "journal/Entry.h"
#include "journal/Render.h"

namespace alarms {

// One event as the alert program sees it, in its environment.
struct AlertEvent {
    std::string alarmClass;      // KESTRAVA_CLASS: fire, alarm, fault or none
    std::string kind;            // KESTRAVA_KIND: the journal's kind name
    std::string address;         // KESTRAVA_ADDRESS: empty for the monitor's own events
    std::string text;            // KESTRAVA_TEXT
    std::string time;            // KESTRAVA_TIME: UTC, YYYY-MM-DDTHH:MM:SS.mmmZ
    std::int64_t journalId = 0;  // KESTRAVA_JOURNAL_ID: 0 when not in the journal

    static AlertEvent from(const journal::Entry& entry);
};

// Runs a site's program (a siren, a message, a script) once for each event handed to it: on a
// thread of its own, one at a time in the order given, never through a shell. The program gets
// the event in KESTRAVA_* variables beside the environment this had when it was made, less
// the monitor's own (any other KESTRAVA_* variable, such as KESTRAVA_MQTT_PASSWORD) and the
// service manager's (NOTIFY_SOCKET, WATCHDOG_*, LISTEN_*), and /dev/null as stdin.
// A program that outlives its time limit gets SIGTERM, and SIGKILL if it is still there a
// little later; it and whatever it started in its process group are gone before the next runs.
//
// Whatever goes wrong (no such program, a failure status, a time-out, a full queue) is told to
// `report` as a system message, on the runner's thread, and nothing else stops: the caller is
// the polling thread, which must never wait for a program.
class AlertCommand {
public:
    struct Options {
        std::string program;
        std::chrono::milliseconds timeout{10000};
        // From SIGTERM to SIGKILL.
        std::chrono::milliseconds killAfter{2000};
        // Events waiting beyond this are dropped (and reported) instead of held.
        std::size_t queueLimit = 1000;
    };

    AlertCommand(Options options, std::function<void(const journal::ProgramMessage&)> report);
    // Ends the running program as at its time limit; events still waiting are not run.
    ~AlertCommand();
    AlertCommand(const AlertCommand&) = delete;
    AlertCommand& operator=(const AlertCommand&) = delete;

    // Those the program is for: every fire, alarm and fault, and every acknowledgement.
    static bool wanted(const journal::Entry& entry);

    // Never waits for a program. False when the queue was full and the event was dropped.
    bool enqueue(AlertEvent event);
    // Waits until every event given so far has been run.
    void drain();
    // For a monitor about to exit: the events given so far (a lost converter is the usual
    // last one) still run, for at most `limit` in all. Those that did not get their turn are
    // reported; false then.
    bool finish(std::chrono::milliseconds limit);

private:
    void run();
    void runOne(const AlertEvent& event);
    void say(const journal::ProgramMessage& message);

    const Options options;
    const std::function<void(const journal::ProgramMessage&)> report;
    const std::vector<std::string> inherited;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<AlertEvent> queue;
    bool busy = false;
    bool stopping = false;
    std::size_t dropped = 0;  // since the last report
    std::thread thread;
};

}  // namespace alarms
