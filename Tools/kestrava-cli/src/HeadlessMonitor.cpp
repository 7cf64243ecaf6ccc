#include "HeadlessMonitor.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "ConsoleCommand.h"
#include "KestravaVersion.h"
#include "OpenFailureMessage.h"
#include "journal/JournalListener.h"

namespace kestrava_cli {

namespace {

// The rows of the events when nothing is journaled.
class EntryHandler : public journal::EntryListener {
public:
    explicit EntryHandler(std::function<void(const journal::Entry&)> handle)
        : handle(std::move(handle)) {}

protected:
    void onEntry(journal::Entry& entry) override { handle(entry); }

private:
    std::function<void(const journal::Entry&)> handle;
};

// The name of whoever started the monitor, for the record of an acknowledgement.
std::string userName() {
    const uid_t uid = ::getuid();
    std::vector<char> buffer(16384);
    passwd entry = {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

}  // namespace

HeadlessMonitor::WakePipe::WakePipe() {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fds[0] = fds[1] = -1;
    }
}

HeadlessMonitor::WakePipe::~WakePipe() {
    for (int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

HeadlessMonitor::HeadlessMonitor(const CliOptions& options, int input, std::FILE* out,
                                 std::FILE* err)
    : options(options),
      input(input),
      err(err),
      printer(
          out, options.json ? LogPrinter::Format::Json : LogPrinter::Format::Text,
          [this] { wake(); },
          [this] {
              outputFailed = true;
              wake();
          }) {
    std::vector<zorvel_system::SystemEventListener*> listeners;
    if (options.journal) {
        journal::JournalOptions settings;
        settings.path = options.journalFile();
        settings.retentionDays = options.journalDays;
        settings.maxBytes = static_cast<std::int64_t>(options.journalMegabytes) * 1024 * 1024;
        settings.session.port = options.port;
        // In the words the window writes, so that the sessions of one file read alike.
        settings.session.protocol = options.extended ? "расширенный" : "стандартный";
        settings.session.program = std::string("kestrava-cli ") + kestravaVersion;
        // The journal's word about itself is an event like any other: logged and journaled
        // (into its memory while the file is unavailable).
        settings.onMessage = [this](const std::string& text) {
            fanOut->onSystemMessage(zorvel_system::SystemEvent(text));
        };
        journal_ = std::make_unique<journal::Journal>(std::move(settings));
        entries = std::make_unique<journal::JournalListener>(
            *journal_, [this](const journal::Entry& entry) { onRecorded(entry); });
    } else {
        entries = std::make_unique<EntryHandler>(
            [this](const journal::Entry& entry) { onRecorded(entry); });
    }
    listeners.push_back(entries.get());
    listeners.push_back(&printer);
    listeners.push_back(&progress);
    if (!options.mqtt.url.empty()) {
        if (!journal_) {
            mqttError = "--mqtt publishes the journal, so it cannot go with --no-journal";
        } else {
            try {
                mqtt = std::make_unique<MqttLink>(
                    options.mqtt, journal_->path(), monitor,
                    [this](const std::string& text) {
                        fanOut->onSystemMessage(zorvel_system::SystemEvent(text));
                    },
                    [this] { wake(); }, [this] { acknowledge(); });
                listeners.push_back(&mqtt->listener());
            } catch (const std::exception& e) {
                mqttError = e.what();
            }
        }
    } else if (options.mqtt.commands || !options.mqtt.site.empty() || !options.mqtt.user.empty() ||
               !options.mqtt.passwordFile.empty() || !options.mqtt.caFile.empty()) {
        mqttError = "the MQTT options need --mqtt URL";
    }
    fanOut = std::make_unique<journal::FanOutListener>(std::move(listeners));
    if (!options.alertCommand.empty()) {
        alarms::AlertCommand::Options settings;
        settings.program = options.alertCommand;
        settings.timeout = std::chrono::milliseconds(
            static_cast<std::int64_t>(std::ceil(options.alertTimeoutSeconds * 1000)));
        // A program that failed is an event of the monitor's own, journaled and logged.
        alert = std::make_unique<alarms::AlertCommand>(settings, [this](const std::string& text) {
            fanOut->onSystemMessage(zorvel_system::SystemEvent(text));
        });
    }
}

namespace {
constexpr double kAlertsAtExitSeconds = 10;
}  // namespace

HeadlessMonitor::~HeadlessMonitor() {
    if (alert) {
        // The last events matter most (a lost converter ends the run): they still get their
        // program before the monitor is gone, within one program's time limit, and never more
        // than a service manager's stop is likely to allow.
        const double seconds = std::min(options.alertTimeoutSeconds, kAlertsAtExitSeconds);
        alert->finish(
            std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000))) +
            std::chrono::seconds(2));
    }
}

void HeadlessMonitor::wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t written = ::write(wakePipe.fds[1], &byte, 1);
}

void HeadlessMonitor::requestStop() {
    stopRequested = true;
    wake();
}

int HeadlessMonitor::run() {
    if (wakePipe.fds[0] < 0) {
        std::fprintf(err, "kestrava-cli: cannot create a pipe: %s\n", std::strerror(errno));
        return Failure;
    }
    if (!mqttError.empty()) {
        std::fprintf(err, "kestrava-cli: %s\n", mqttError.c_str());
        return Failure;
    }
    monitor.setListener(fanOut.get());
    if (const std::optional<int> status = openPort()) {
        return *status;
    }
    if (options.reconnect) {
        // While it is there: its USB serial finds it again under another name.
        converter = rs485::identifyPort(options.port);
    }
    openJournal();
    if (mqtt) {
        mqtt->start();
        mqtt->setLinkConnected(true);
    }
    if (options.extended) {
        monitor.setNewProtocol();
    } else {
        monitor.setOldProtocol();
    }
    monitor.setFastQuery(options.fastQuery);
    monitor.setAutoResetAll(options.autoResetAll);
    monitor.setQueryRepeat(options.queryRepeat);
    monitor.setPrintAnswers(options.printAnswers);
    monitor.setPrintCommands(options.printCommands);
    if (mqtt) {
        mqtt->pollingStarted();
    }
    monitor.startQuery();
    service.ready(pollingStatus());

    using Clock = std::chrono::steady_clock;
    const bool timed = options.durationSeconds > 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(options.durationSeconds));
    const auto tickEvery = std::chrono::milliseconds(kJournalTickMs);
    Clock::time_point nextTick = Clock::now() + tickEvery;
    const auto checkEvery = service.checkInterval();
    Clock::time_point nextCheck = Clock::now() + checkEvery;
    int status = Stopped;
    for (;;) {
        if (printer.converterLost() && !options.reconnect) {
            service.status("the USB-RS485 converter on " + options.port +
                           " is lost; polling stopped");
            std::fprintf(err,
                         "kestrava-cli: the link to the USB-RS485 converter is lost; polling "
                         "stopped. Check the converter and its cable, then start again.\n");
            status = ConverterLost;
            break;
        }
        if (printer.converterLost() && !waiting) {
            beginWaiting();
        }
        if (waiting) {
            if (const std::optional<std::string> path = watch.takeFound()) {
                reopen(*path);
            } else if (reopenAt && Clock::now() >= *reopenAt) {
                reopenAt.reset();
                watch.start(converter);
            }
        }
        if (outputFailed) {
            std::fprintf(err, "kestrava-cli: the log cannot be written to stdout; stopping.\n");
            status = Failure;
            break;
        }
        if (stopRequested || (timed && Clock::now() >= deadline)) {
            break;
        }
        if (journal_ && Clock::now() >= nextTick) {
            journal_->tick();
            nextTick = Clock::now() + tickEvery;
        }
        if (service.watchdogEnabled() && Clock::now() >= nextCheck) {
            service.feed(progress.count(), suspended || stopped || waiting);
            nextCheck = Clock::now() + checkEvery;
        }
        int timeoutMs = -1;
        if (service.watchdogEnabled()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextCheck - Clock::now());
            timeoutMs = static_cast<int>(std::max<long long>(0, left.count() + 1));
        }
        if (timed) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const int leftMs = static_cast<int>(std::max<long long>(0, left.count() + 1));
            timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
        }
        if (journal_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
            const int tickMs = static_cast<int>(std::max<long long>(0, left.count() + 1));
            timeoutMs = timeoutMs < 0 ? tickMs : std::min(timeoutMs, tickMs);
        }
        if (mqtt && mqtt->commandsWaiting()) {
            // A command waits for the one on the bus to end and a poll to begin.
            timeoutMs = timeoutMs < 0 ? kCommandTurnMs : std::min(timeoutMs, kCommandTurnMs);
        }
        if (reopenAt) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*reopenAt - Clock::now());
            const int retryMs = static_cast<int>(std::max<long long>(0, left.count() + 1));
            timeoutMs = timeoutMs < 0 ? retryMs : std::min(timeoutMs, retryMs);
        }
        pollfd fds[2] = {{wakePipe.fds[0], POLLIN, 0}, {input, POLLIN, 0}};
        const int ready = ::poll(fds, inputOpen ? 2 : 1, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(err, "kestrava-cli: poll: %s\n", std::strerror(errno));
            status = Failure;
            break;
        }
        if (fds[0].revents != 0) {
            char drain[64];
            while (::read(wakePipe.fds[0], drain, sizeof drain) > 0) {
            }
        }
        if (mqtt) {
            mqtt->runCommands(!waiting, suspended || stopped);
        }
        if (inputOpen && fds[1].revents != 0 && handleInput() == Next::Stop) {
            break;
        }
    }
    service.stopping();
    watch.cancel();
    monitor.stopQuery();
    monitor.disconnect();
    if (mqtt) {
        mqtt->stop();
    }
    return status;
}

std::optional<int> HeadlessMonitor::openPort() {
    for (bool told = false;;) {
        if (monitor.connect(options.port)) {
            return std::nullopt;
        }
        const rs485::OpenFailure failure = monitor.lastOpenFailure();
        if (failure.error != rs485::OpenError::Busy) {
            std::fprintf(err, "%s\n", openFailureMessage(options.port, failure).c_str());
            return PortNotOpened;
        }
        // A modem manager probing a new converter, or a terminal program left open, holds the
        // port for a while: an exit here would leave a service down with its converter plugged
        // in. So the monitor says it once and waits, ready as far as the service manager is
        // concerned (no start time-out) and feeding the watchdog, as nothing can hang yet.
        if (!told) {
            std::fprintf(err,
                         "%s\nkestrava-cli: waiting until the port is free; trying again every "
                         "second.\n",
                         openFailureMessage(options.port, failure).c_str());
            std::fflush(err);
            service.ready("waiting for " + options.port + ", which another program holds");
            told = true;
        }
        if (service.watchdogEnabled()) {
            service.feed(0, true);
        }
        const auto pause = service.watchdogEnabled() ? std::min<std::chrono::milliseconds>(
                                                           kBusyRetry, service.checkInterval())
                                                     : kBusyRetry;
        pollfd wakeUp = {wakePipe.fds[0], POLLIN, 0};
        if (::poll(&wakeUp, 1, static_cast<int>(pause.count())) > 0) {
            char drain[64];
            while (::read(wakePipe.fds[0], drain, sizeof drain) > 0) {
            }
        }
        if (stopRequested) {
            return Stopped;
        }
    }
}

void HeadlessMonitor::openJournal() {
    if (!journal_) {
        return;
    }
    if (options.journalPath.empty()) {
        // The window's folder may not exist yet; one that cannot be made shows when the
        // journal fails to open.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(journal_->path()).parent_path(),
                                            ignored);
    }
    // Before polling: opening reads the whole file once and runs retention, which for a
    // journal far over its size (1 GB trimmed to 100 MB took 20 s) outlasts the unit's start
    // time-out.
    service.extendStart(kJournalOpenAllowance, "opening the journal " + journal_->path());
    journal_->open();
}

HeadlessMonitor::Next HeadlessMonitor::handleInput() {
    char buffer[4096];
    const ssize_t n = ::read(input, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return Next::Continue;
    }
    if (n <= 0) {
        // Without an operator at the keyboard the monitor keeps watching; only the input ends.
        inputOpen = false;
        if (skippingLine) {
            pending.clear();
        }
        return pending.empty() ? Next::Continue : handleLine(std::exchange(pending, {}));
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (std::exchange(skippingLine, false)) {
            continue;  // the end of a line too long to be a command
        }
        if (handleLine(line) == Next::Stop) {
            return Next::Stop;
        }
    }
    // No command is this long: whatever sent it is not an operator, and it must not fill the
    // memory. It is said once and the rest of the line is passed over.
    if (pending.size() > kLongestLine) {
        if (!skippingLine) {
            std::fprintf(err, "kestrava-cli: a line longer than %zu bytes is ignored: '%s'\n",
                         kLongestLine, kestrava_cli::quoted(pending).c_str());
        }
        skippingLine = true;
        pending.clear();
    }
    return Next::Continue;
}

void HeadlessMonitor::onRecorded(const journal::Entry& entry) {
    if (options.json) {
        printer.printEntry(entry);
    }
    activeAlarms.apply(entry);
    if (alert && alarms::AlertCommand::wanted(entry)) {
        alert->enqueue(alarms::AlertEvent::from(entry));
    }
}

void HeadlessMonitor::acknowledge() {
    const std::vector<alarms::ActiveAlarm> acknowledged = activeAlarms.acknowledge();
    journal::Entry entry =
        alarms::acknowledgementEntry(nowMs(), userName(), static_cast<int>(acknowledged.size()));
    // As an event's row: on disk before its line is out.
    if (journal_) {
        journal_->record(entry);
    }
    printer.printOwnEntry(entry);
    if (alert) {
        alert->enqueue(alarms::AlertEvent::from(entry));
    }
}

std::int64_t HeadlessMonitor::nowMs() const {
    return journal_ ? journal_->nowMs()
                    : std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
}

void HeadlessMonitor::beginWaiting() {
    // The polling thread reports the dead port at every poll until it is stopped; the printer
    // stays silent until then, so that the loss is told once.
    monitor.stopQuery();
    monitor.disconnect();
    waiting = true;
    failedReopens = 0;
    printer.rearm();
    service.status("waiting for the USB-RS485 converter on " + options.port);
    fanOut->onSystemMessage(
        zorvel_system::SystemEvent("Ожидание преобразователя USB-RS485: " + options.port));
    watch.start(converter);
}

void HeadlessMonitor::reopen(const std::string& path) {
    if (!monitor.connect(path)) {
        if (++failedReopens == kReopenReportAfter) {
            std::fprintf(err, "%s\nkestrava-cli: still waiting for the converter.\n",
                         openFailureMessage(path, monitor.lastOpenFailure()).c_str());
        }
        reopenAt = std::chrono::steady_clock::now() + kReopenRetry;
        return;
    }
    waiting = false;
    reopenAt.reset();
    journal::Entry entry = journal::entryFor(
        journal::kind::Reconnect,
        zorvel_system::SystemEvent("Связь с преобразователем USB-RS485 восстановлена"), nowMs());
    // As an event's row: on disk before its line is out.
    if (journal_) {
        journal_->record(entry);
    }
    printer.printOwnEntry(entry);
    activeAlarms.apply(entry);
    if (alert && alarms::AlertCommand::wanted(entry)) {
        alert->enqueue(alarms::AlertEvent::from(entry));
    }
    if (mqtt) {
        mqtt->setLinkConnected(true);
    }
    // Polling starts anew, as at the start of the run: every address reset, the model cleared.
    suspended = stopped = false;
    if (mqtt) {
        mqtt->pollingStarted();
    }
    monitor.startQuery();
    service.status(pollingStatus());
}

HeadlessMonitor::Next HeadlessMonitor::handleLine(const std::string& line) {
    const ConsoleCommand command = ConsoleCommand::parse(line, monitor.isNewProtocol());
    if (command.kind == ConsoleCommand::Kind::Invalid) {
        std::fprintf(err, "kestrava-cli: %s\n", command.error.c_str());
        return Next::Continue;
    }
    if (command.kind == ConsoleCommand::Kind::Quit) {
        return Next::Stop;
    }
    if (command.kind == ConsoleCommand::Kind::Ack) {
        acknowledge();
        return Next::Continue;
    }
    if (waiting && command.kind != ConsoleCommand::Kind::None) {
        // A closed port takes every frame without a word: the log would show commands sent.
        std::fprintf(err,
                     "kestrava-cli: '%s' is not carried out: the USB-RS485 converter is lost "
                     "and polling starts anew when it is back\n",
                     kestrava_cli::quoted(line).c_str());
        return Next::Continue;
    }
    if (mqtt && command.kind == ConsoleCommand::Kind::Start) {
        mqtt->pollingStarted();
    }
    command.apply(monitor);
    const bool wasHeld = suspended || stopped;
    switch (command.kind) {
        case ConsoleCommand::Kind::Suspend:
            suspended = true;
            break;
        case ConsoleCommand::Kind::Resume:
            suspended = false;
            break;
        case ConsoleCommand::Kind::Stop:
            stopped = true;
            break;
        case ConsoleCommand::Kind::Start:
            // A new polling thread starts unsuspended.
            stopped = suspended = false;
            break;
        default:
            return Next::Continue;
    }
    if (wasHeld != (suspended || stopped)) {
        service.status(pollingStatus());
    }
    return Next::Continue;
}

std::string HeadlessMonitor::pollingStatus() const {
    const std::string what = stopped     ? "polling stopped by the operator"
                             : suspended ? "polling suspended by the operator"
                                         : "polling";
    return what + " on " + options.port + " (" + (options.extended ? "extended" : "standard") +
           " protocol)";
}

}  // namespace kestrava_cli
