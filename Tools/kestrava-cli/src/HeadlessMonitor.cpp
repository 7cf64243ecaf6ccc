#include "HeadlessMonitor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "ConsoleCommand.h"
#include "KestravaVersion.h"
#include "OpenFailureMessage.h"
#include "journal/Render.h"
#include "mqtt_gateway/Options.h"

namespace kestrava_cli {

HeadlessMonitor::HeadlessMonitor(const CliOptions& options, int input, std::FILE* out,
                                 std::FILE* err)
    : loop(input),
      options(options),
      err(err),
      printer(
          out, options.json ? LogPrinter::Format::Json : LogPrinter::Format::Text,
          [this] { wake(); },
          [this] {
              outputFailed = true;
              wake();
          }) {
    session::SessionOptions settings;
    if (options.journal) {
        journal::JournalOptions journal;
        journal.path = options.journalFile();
        journal.retentionDays = options.journalDays;
        journal.maxBytes = static_cast<std::int64_t>(options.journalMegabytes) * 1024 * 1024;
        journal.session.port = options.port;
        // In the words the window writes, so that the sessions of one file read alike.
        journal.session.protocol = options.extended ? "расширенный" : "стандартный";
        journal.session.program = std::string("kestrava-cli ") + kestravaVersion;
        settings.journal = std::move(journal);
    }
    if (!options.mqtt.url.empty()) {
        if (!options.journal) {
            startError = "--mqtt publishes the journal, so it cannot go with --no-journal";
            return;
        }
        settings.mqtt = options.mqtt;
    } else if (options.mqtt.commands || !options.mqtt.site.empty() || !options.mqtt.user.empty() ||
               !options.mqtt.passwordFile.empty() || !options.mqtt.caFile.empty()) {
        startError = "the MQTT options need --mqtt URL";
        return;
    }
    settings.alertProgram = options.alertCommand;
    settings.alertTimeout = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::ceil(options.alertTimeoutSeconds * 1000)));
    settings.reconnect = options.reconnect;
    settings.displays = {&printer, &progress};
    try {
        session = std::make_unique<session::Session>(std::move(settings),
                                                     static_cast<session::Observer&>(*this));
    } catch (const mqtt_gateway::OptionsError& e) {
        // Its own words are the window's Russian; this program's are English, from the code.
        startError =
            journal::renderReason(e.reason(), journal::Language::English).value_or(e.reason());
    } catch (const std::exception& e) {
        startError = e.what();
    }
}

HeadlessMonitor::~HeadlessMonitor() = default;

void HeadlessMonitor::wake() {
    loop.wake();
}

void HeadlessMonitor::requestStop() {
    stopRequested = true;
    wake();
}

void HeadlessMonitor::linkStateChanged(session::LinkState state) {
    switch (state) {
        case session::LinkState::WaitingForConverter:
            waiting = true;
            // The polling thread is gone: the next loss may be told again.
            printer.rearm();
            service.status("waiting for the USB-RS485 converter on " + options.port);
            break;
        case session::LinkState::Connected:
            if (std::exchange(waiting, false)) {
                // Polling starts anew, unheld.
                suspended = stopped = false;
            }
            break;
        default:
            break;
    }
}

void HeadlessMonitor::recorded(const journal::Entry& entry) {
    if (options.json) {
        printer.printEntry(entry);
    }
}

void HeadlessMonitor::ownEntry(const journal::Entry& entry) {
    printer.printOwnEntry(entry);
}

void HeadlessMonitor::portNotOpened(const std::string& path, const rs485::OpenFailure& failure) {
    if (session->linkState() == session::LinkState::WaitingForPort) {
        // A modem manager probing a new converter, or a terminal program left open, holds the
        // port for a while: an exit here would leave a service down with its converter plugged
        // in. So the monitor says it once and waits, ready as far as the service manager is
        // concerned (no start time-out) and feeding the watchdog, as nothing can hang yet.
        std::fprintf(err,
                     "%s\nkestrava-cli: waiting until the port is free; trying again every "
                     "second.\n",
                     openFailureMessage(path, failure).c_str());
        std::fflush(err);
        service.ready("waiting for " + path + ", which another program holds");
    } else {
        std::fprintf(err, "%s\nkestrava-cli: still waiting for the converter.\n",
                     openFailureMessage(path, failure).c_str());
    }
}

int HeadlessMonitor::run() {
    if (!loop.failure().empty()) {
        std::fprintf(err, "kestrava-cli: %s\n", loop.failure().c_str());
        return Failure;
    }
    if (!startError.empty()) {
        std::fprintf(err, "kestrava-cli: %s\n", startError.c_str());
        return Failure;
    }
    if (const std::optional<int> status = openPort()) {
        return *status;
    }
    openJournal();
    kestrava::Kestrava& monitor = session->engine();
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
    session->startPolling();
    service.ready(pollingStatus());

    using Clock = std::chrono::steady_clock;
    const bool timed = options.durationSeconds > 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(options.durationSeconds));
    const auto checkEvery = service.checkInterval();
    Clock::time_point nextCheck = Clock::now() + checkEvery;
    int status = Stopped;
    for (;;) {
        const bool wasWaiting = waiting;
        session->tick();
        if (session->linkState() == session::LinkState::Lost) {
            service.status("the USB-RS485 converter on " + options.port +
                           " is lost; polling stopped");
            std::fprintf(err,
                         "kestrava-cli: the link to the USB-RS485 converter is lost; polling "
                         "stopped. Check the converter and its cable, then start again.\n");
            status = ConverterLost;
            break;
        }
        if (wasWaiting && !waiting) {
            service.status(pollingStatus());
        }
        if (outputFailed) {
            std::fprintf(err, "kestrava-cli: the log cannot be written to stdout; stopping.\n");
            status = Failure;
            break;
        }
        if (stopRequested || (timed && Clock::now() >= deadline)) {
            break;
        }
        if (service.watchdogEnabled() && Clock::now() >= nextCheck) {
            service.feed(progress.count(), suspended || stopped || waiting);
            nextCheck = Clock::now() + checkEvery;
        }
        int timeoutMs = session->msUntilTick();
        const auto sooner = [&timeoutMs](Clock::time_point when) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
            const int ms = static_cast<int>(std::max<long long>(0, left.count() + 1));
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        };
        if (service.watchdogEnabled()) {
            sooner(nextCheck);
        }
        if (timed) {
            sooner(deadline);
        }
        const std::optional<LoopWait::Ready> ready = loop.wait(timeoutMs, inputOpen);
        if (!ready) {
            std::fprintf(err, "kestrava-cli: %s\n", loop.failure().c_str());
            status = Failure;
            break;
        }
        if (inputOpen && ready->input && handleInput() == Next::Stop) {
            break;
        }
    }
    service.stopping();
    session->close();
    return status;
}

std::optional<int> HeadlessMonitor::openPort() {
    if (session->open(options.port)) {
        return std::nullopt;
    }
    // A busy port is tried again by the session (said once by portNotOpened); anything else
    // ends the run.
    while (session->linkState() == session::LinkState::WaitingForPort) {
        if (service.watchdogEnabled()) {
            service.feed(0, true);
        }
        int pauseMs = session->msUntilTick();
        if (service.watchdogEnabled()) {
            const int checkMs = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(service.checkInterval())
                    .count());
            pauseMs = pauseMs < 0 ? checkMs : std::min(pauseMs, checkMs);
        }
        // A failed wait is only a shorter pause: the session's own time-outs still bound it.
        loop.wait(pauseMs, false);
        if (stopRequested) {
            session->close();
            return Stopped;
        }
        session->tick();
    }
    if (session->linkState() == session::LinkState::Connected) {
        return std::nullopt;
    }
    std::fprintf(err, "%s\n",
                 openFailureMessage(options.port, session->engine().lastOpenFailure()).c_str());
    return PortNotOpened;
}

void HeadlessMonitor::openJournal() {
    journal::Journal* journal = session->journal();
    if (!journal) {
        return;
    }
    if (options.journalPath.empty()) {
        // The window's folder may not exist yet; one that cannot be made shows when the
        // journal fails to open.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(journal->path()).parent_path(),
                                            ignored);
    }
    // Before polling: opening reads the whole file once and runs retention, which for a
    // journal far over its size (1 GB trimmed to 100 MB took 20 s) outlasts the unit's start
    // time-out.
    service.extendStart(kJournalOpenAllowance, "opening the journal " + journal->path());
    session->openJournal();
}

HeadlessMonitor::Next HeadlessMonitor::handleInput() {
    char buffer[4096];
    const long n = loop.read(buffer, sizeof buffer);
    if (n < 0) {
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

HeadlessMonitor::Next HeadlessMonitor::handleLine(const std::string& line) {
    const ConsoleCommand command = ConsoleCommand::parse(line, session->engine().isNewProtocol());
    if (command.kind == ConsoleCommand::Kind::Invalid) {
        std::fprintf(err, "kestrava-cli: %s\n", command.error.c_str());
        return Next::Continue;
    }
    if (command.kind == ConsoleCommand::Kind::Quit) {
        return Next::Stop;
    }
    if (command.kind == ConsoleCommand::Kind::Ack) {
        session->acknowledge();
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
    if (command.kind == ConsoleCommand::Kind::Start) {
        session->pollingStarting();
    }
    command.apply(session->engine());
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
    session->setPollingHeld(suspended || stopped);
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
