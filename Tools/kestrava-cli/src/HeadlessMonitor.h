#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "CliOptions.h"
#include "ConverterWatch.h"
#include "LogPrinter.h"
#include "MqttLink.h"
#include "ServiceNotifier.h"
#include "alarms/ActiveAlarms.h"
#include "alarms/AlertCommand.h"
#include "journal/FanOutListener.h"
#include "journal/Journal.h"
#include "journal/JournalListener.h"
#include "kestrava/Kestrava.h"
#include "rs485/PortWatcher.h"

namespace kestrava_cli {

// The headless monitor's run: open the port, poll, print the log, obey the lines read from the
// input, and stop on request, at the end of the time given, or when the converter is lost
// (with --reconnect: wait for it to come back, reopen it and poll again).
// Every event goes to the journal first and to the printer after it, so that a line on stdout
// is always on disk already; the journal's state never changes how the run ends.
class HeadlessMonitor {
public:
    enum ExitStatus { Stopped = 0, Failure = 1, PortNotOpened = 2, ConverterLost = 3 };

    // How often the loop lets the journal retry an unavailable file and run retention when no
    // event does: its retry interval and hourly retention need no finer clock.
    static constexpr int kJournalTickMs = 1000;
    // How long the service manager waits for the journal to open and be trimmed at the start.
    static constexpr std::chrono::seconds kJournalOpenAllowance{600};
    // --reconnect: how soon a converter that is there but cannot be opened yet is tried again
    // (udev may still be giving its node the group and the mode), and after how many failed
    // tries in a row the reason is told on stderr.
    static constexpr std::chrono::milliseconds kReopenRetry{250};
    static constexpr int kReopenReportAfter = 8;
    // How often the loop looks whether a command from the broker may go to the bus.
    static constexpr int kCommandTurnMs = 20;
    // How often a port that another program holds at the start is tried again.
    static constexpr std::chrono::milliseconds kBusyRetry{1000};

    HeadlessMonitor(const CliOptions& options, int input, std::FILE* out, std::FILE* err);
    HeadlessMonitor(const HeadlessMonitor&) = delete;
    HeadlessMonitor& operator=(const HeadlessMonitor&) = delete;
    ~HeadlessMonitor();

    int run();

    // For a signal handler: only sets a flag and writes to a pipe.
    void requestStop();

private:
    enum class Next { Continue, Stop };

    void wake();
    // Opens the port at the start, waiting while another program holds it; the exit status
    // when the run ends here instead.
    std::optional<int> openPort();
    void openJournal();
    Next handleInput();
    Next handleLine(const std::string& line);
    // Every row as the journal gave it (id 0 when it is not in the journal).
    void onRecorded(const journal::Entry& entry);
    void acknowledge();
    std::string pollingStatus() const;
    std::int64_t nowMs() const;
    // --reconnect: the engine let go of the dead port, the watch begins.
    void beginWaiting();
    // The converter is there again at `path`: open it and poll, or try again soon.
    void reopen(const std::string& path);

    // Closed last of all: until the engine's threads are joined, any of them may still wake
    // the loop, and a descriptor closed earlier may by then belong to another file.
    struct WakePipe {
        WakePipe();
        WakePipe(const WakePipe&) = delete;
        WakePipe& operator=(const WakePipe&) = delete;
        ~WakePipe();
        int fds[2] = {-1, -1};
    };

    WakePipe wakePipe;
    // Its thread wakes the loop through the pipe, so it goes before it.
    ConverterWatch watch{[this] { wake(); }};
    CliOptions options;
    int input;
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
    rs485::PortIdentity converter;
    int failedReopens = 0;
    std::optional<std::chrono::steady_clock::time_point> reopenAt;
    ServiceNotifier service;
    PollProgress progress;
    LogPrinter printer;
    std::unique_ptr<journal::Journal> journal_;  // none with --no-journal
    // The journal's listener; without a journal, the rows of the JSON printer.
    std::unique_ptr<journal::EntryListener> entries;
    std::unique_ptr<journal::FanOutListener> fanOut;
    alarms::ActiveAlarms activeAlarms;
    // Before the engine goes, after it nothing feeds it; its own reports go through fanOut.
    std::unique_ptr<alarms::AlertCommand> alert;  // none without --alert-command
    // --mqtt: after the journal in the fan-out; a setting that cannot work ends the run.
    std::unique_ptr<MqttLink> mqtt;
    std::string mqttError;
    // Last, so that its threads are gone before the listeners they report to.
    kestrava::Kestrava monitor;
};

}  // namespace kestrava_cli
