#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "CliOptions.h"
#include "LogPrinter.h"
#include "LoopWait.h"
#include "ServiceNotifier.h"
#include "session/Session.h"

namespace kestrava_cli {

// The headless monitor's run: open the port, poll, print the log, obey the lines read from the
// input, and stop on request, at the end of the time given, or when the converter is lost
// (with --reconnect: wait for it to come back, reopen it and poll again).
// A front-end over the monitoring session (session::Session), which owns the engine, the journal,
// the alarms, the alert program, the broker and the reconnection: this class keeps stdin,
// stdout, the exit status and the service manager. Every event goes to the journal first and to
// the printer after it, so that a line on stdout is always on disk already; the journal's state
// never changes how the run ends.
class HeadlessMonitor : private session::Observer {
public:
    enum ExitStatus { Stopped = 0, Failure = 1, PortNotOpened = 2, ConverterLost = 3 };

    // How long the service manager waits for the journal to open and be trimmed at the start.
    static constexpr std::chrono::seconds kJournalOpenAllowance{600};

    HeadlessMonitor(const CliOptions& options, int input, std::FILE* out, std::FILE* err);
    HeadlessMonitor(const HeadlessMonitor&) = delete;
    HeadlessMonitor& operator=(const HeadlessMonitor&) = delete;
    ~HeadlessMonitor() override;

    int run();

    // For a stop handler (a signal handler on POSIX): only sets a flag and wakes the loop.
    void requestStop();

private:
    enum class Next { Continue, Stop };

    // session::Observer
    void wake() override;
    void linkStateChanged(session::LinkState state) override;
    void recorded(const journal::Entry& entry) override;
    void ownEntry(const journal::Entry& entry) override;
    void portNotOpened(const std::string& path, const rs485::OpenFailure& failure) override;

    // Opens the port at the start, waiting while another program holds it; the exit status
    // when the run ends here instead.
    std::optional<int> openPort();
    void openJournal();
    Next handleInput();
    Next handleLine(const std::string& line);
    std::string pollingStatus() const;

    // Closed last of all: until the engine's threads are joined, any of them may still wake
    // the loop, and a descriptor closed earlier may by then belong to another file.
    LoopWait loop;
    CliOptions options;
    std::FILE* err;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> outputFailed{false};
    bool inputOpen = true;
    std::string pending;
    // The longest line taken as a command; the rest of a longer one is being passed over.
    static constexpr std::size_t kLongestLine = 4096;
    bool skippingLine = false;
    // Polling held by the operator's suspend or stop.
    bool suspended = false;
    bool stopped = false;
    // --reconnect: the converter is lost and watched for; the port is closed meanwhile.
    bool waiting = false;
    ServiceNotifier service;
    PollProgress progress;
    LogPrinter printer;
    // A setting the session refused: said at the start of the run, which then ends.
    std::string startError;
    // Last, so that its threads are gone before the printer and the pipe they report to.
    std::unique_ptr<session::Session> session;
};

}  // namespace kestrava_cli
