#include "session/Session.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

#include "journal/JournalListener.h"
#include "journal/Render.h"
#include "session/CurrentUser.h"
#include "zorvel_system/CommandEvent.h"
#include "zorvel_system/MessageId.h"
#include "zorvel_system/Reason.h"

namespace session {

namespace {

// The rows of the events, by the session's clock, to the session.
class EntryHandler : public journal::EntryListener {
public:
    EntryHandler(std::function<std::int64_t()> clock, std::function<void(journal::Entry&)> handle)
        : journal::EntryListener(std::move(clock)), handle(std::move(handle)) {}

protected:
    void onEntry(journal::Entry& entry) override { handle(entry); }

private:
    std::function<void(journal::Entry&)> handle;
};

// The resets the devices confirmed, which the model takes back to norm without an event of
// their own: the alarms of the device end with them, for every front-end alike.
class ResetWatch : public zorvel_system::SystemEventListener {
public:
    explicit ResetWatch(std::function<void(int)> confirmed) : confirmed(std::move(confirmed)) {}

    void onCommand(const zorvel_system::CommandEvent& event) override {
        if (event.reset() && event.confirmed()) {
            confirmed(event.address());
        }
    }

private:
    std::function<void(int)> confirmed;
};

int msUntil(std::chrono::steady_clock::time_point when, std::chrono::steady_clock::time_point now) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now);
    // Rounded up, so that a wait of that long finds the time come.
    return static_cast<int>(std::max<long long>(0, left.count() + 1));
}

const char* const kReconnectedText = "Связь с преобразователем USB-RS485 восстановлена";

}  // namespace

Session::Session(SessionOptions settings, Observer& observer)
    : options(std::move(settings)),
      observer(observer),
      watch(options.watch ? std::move(options.watch) : std::make_unique<PortConverterWatch>([this] {
          this->observer.wake();
      })),
      policy(*watch, options.clock ? options.clock
                                   : ReconnectPolicy::Clock(std::chrono::steady_clock::now)) {
    std::vector<zorvel_system::SystemEventListener*> listeners;
    if (options.journal) {
        journalOptions = *options.journal;
        if (journalOptions->session.user.empty()) {
            journalOptions->session.user = currentUser();
        }
        // The journal's word about itself is an event like any other: shown and journaled
        // (into its memory while the file is unavailable).
        journalOptions->onMessage = [this](const journal::ProgramMessage& m) { report(m); };
        journal_ = std::make_shared<journal::Journal>(*journalOptions);
    }
    entries = std::make_unique<EntryHandler>([this] { return nowMs(); },
                                             [this](journal::Entry& entry) {
                                                 record(entry);
                                                 onRecorded(entry);
                                             });
    resets = std::make_unique<ResetWatch>([this](int address) { deviceReset(address); });
    startReports();
}

void Session::startReports() {
    std::vector<zorvel_system::SystemEventListener*> listeners{entries.get(), resets.get()};
    listeners.insert(listeners.end(), options.displays.begin(), options.displays.end());
    std::unique_ptr<MqttLink> link;
    if (!options.mqtt.url.empty()) {
        const std::shared_ptr<journal::Journal> journal = currentJournal();
        if (!journal) {
            throw std::invalid_argument(
                "the broker is given the journal's rows: it needs the journal");
        }
        link = std::make_unique<MqttLink>(
            options.mqtt, journal->path(), engine_,
            [this](const journal::ProgramMessage& m) { report(m); },
            [this] { this->observer.wake(); }, [this] { acknowledge(); });
        listeners.push_back(&link->listener());
    }
    std::unique_ptr<alarms::AlertCommand> program;
    if (!options.alertProgram.empty()) {
        alarms::AlertCommand::Options alertOptions;
        alertOptions.program = options.alertProgram;
        alertOptions.timeout = options.alertTimeout;
        // A program that failed is an event of the monitor's own, journaled and shown.
        program = std::make_unique<alarms::AlertCommand>(
            alertOptions, [this](const journal::ProgramMessage& m) { report(m); });
    }
    auto events = std::make_shared<OneLossFanOut>(std::move(listeners), [this] {
        lossReported = true;
        this->observer.wake();
    });
    // Those before may still be reporting on their own threads (an alert program ending, the
    // gateway's last words): they stay until the session goes.
    if (mqtt) {
        retiredLinks.push_back(std::move(mqtt));
    }
    if (alert) {
        retiredAlerts.push_back(std::move(alert));
    }
    mqtt = std::move(link);
    alert = std::move(program);
    std::atomic_store(&fanOut, events);
    // No engine thread runs now: the listener is the engine's to take at the next start.
    engine_.setListener(events.get());
}

void Session::setReports(mqtt_gateway::GatewaySettings mqttSettings, std::string alertProgram,
                         std::chrono::milliseconds alertTimeout) {
    pendingReports = Reports{std::move(mqttSettings), std::move(alertProgram), alertTimeout};
    if (state == LinkState::Closed || state == LinkState::Lost) {
        applyReports();
    }
}

void Session::applyReports() {
    if (!pendingReports) {
        return;
    }
    Reports next = std::move(*pendingReports);
    pendingReports.reset();
    if (mqtt && mqttStarted) {
        mqtt->stop();
        mqttStarted = false;
    }
    options.mqtt = std::move(next.mqtt);
    options.alertProgram = std::move(next.alertProgram);
    options.alertTimeout = next.alertTimeout;
    std::string problem;
    try {
        startReports();
    } catch (const mqtt_gateway::OptionsError& e) {
        problem = e.reason();
    } catch (const std::exception&) {
        problem = "unexpected";
    }
    if (!problem.empty()) {
        // Monitoring goes on without what cannot work; the log says what to change.
        options.mqtt = {};
        options.alertProgram.clear();
        startReports();
        report({zorvel_system::message::ReportsStartFailed, {problem}});
    }
}

Session::~Session() {
    if (alert) {
        // The last events matter most (a lost converter ends a run): they still get their
        // program before the session is gone, within one program's time limit, and never more
        // than a service manager's stop is likely to allow.
        alert->finish(std::min(options.alertTimeout, kAlertsAtExit) + std::chrono::seconds(2));
    }
}

std::int64_t Session::nowMs() const {
    const std::shared_ptr<journal::Journal> journal = currentJournal();
    return journal ? journal->nowMs()
                   : std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
}

void Session::report(const journal::ProgramMessage& m) {
    // The journal's text stays Russian; what it means goes with it for every other reader.
    zorvel_system::SystemEvent event(journal::programMessageText(m, journal::Language::Russian));
    event.setMessage(m.id, m.arguments);
    if (std::this_thread::get_id() != sessionThread) {
        std::atomic_load(&fanOut)->onSystemMessage(event);
        return;
    }
    // The displays may block an engine thread until this very thread has shown its event:
    // through them the message would wait for itself.
    recordOwn(journal::entryFor(journal::kind::System, event, nowMs()));
    if (mqtt) {
        mqtt->listener().onSystemMessage(event);
    }
}

std::shared_ptr<journal::Journal> Session::currentJournal() const {
    std::lock_guard<std::mutex> lock(journalMutex);
    return journal_;
}

void Session::record(journal::Entry& entry) {
    const std::shared_ptr<journal::Journal> journal = currentJournal();
    if (!journal) {
        return;
    }
    const bool written = journal->record(entry);
    std::lock_guard<std::mutex> lock(waitingMutex);
    if (journal->backlogSize() == 0) {
        waiting.clear();
        return;
    }
    if (!written) {
        waiting.push_back(entry);
    }
    // The journal drops its oldest beyond its limit; so does this copy.
    while (waiting.size() > journal->backlogSize()) {
        waiting.pop_front();
    }
}

void Session::startJournalSession(const journal::SessionInfo& info) {
    std::shared_ptr<journal::Journal> previous = currentJournal();
    if (!previous || (journalOpen && !previous->isWriting())) {
        return;
    }
    journalOptions->session.port = info.port;
    journalOptions->session.protocol = info.protocol;
    journalOptions->session.program = info.program;
    if (!info.user.empty()) {
        journalOptions->session.user = info.user;
    }
    auto next = std::make_shared<journal::Journal>(*journalOptions);
    {
        std::lock_guard<std::mutex> lock(journalMutex);
        journal_ = next;
    }
    if (journalOpen) {
        // Set before it opens, so that the report of a file that did not open goes into its
        // backlog and is written with the rest once the file works again.
        next->open();
    }
    // The previous writer goes once the last engine thread that took it has let it go.
}

bool Session::journalWriting() const {
    const std::shared_ptr<journal::Journal> journal = currentJournal();
    return journal && journal->isWriting();
}

std::vector<journal::Entry> Session::journalWaiting() const {
    std::lock_guard<std::mutex> lock(waitingMutex);
    return {waiting.begin(), waiting.end()};
}

BrokerState Session::brokerState() const {
    if (!mqtt) {
        return BrokerState::None;
    }
    if (!mqttStarted) {
        return BrokerState::NotStarted;
    }
    return mqtt->isConnected() ? BrokerState::Connected : BrokerState::Unreachable;
}

void Session::setState(LinkState next) {
    if (state != next) {
        state = next;
        observer.linkStateChanged(next);
    }
}

void Session::openJournal() {
    if (const std::shared_ptr<journal::Journal> journal = currentJournal();
        journal && !journalOpen) {
        journal->open();
        journalOpen = true;
        nextJournalTick = std::chrono::steady_clock::now() + kJournalTick;
    }
}

bool Session::open(const std::string& path) {
    applyReports();
    port = path;
    if (engine_.connect(path)) {
        opened(path);
        setState(LinkState::Connected);
        return true;
    }
    const rs485::OpenFailure failure = engine_.lastOpenFailure();
    const ReconnectPolicy::Verdict verdict = policy.startFailed(path, failure.error);
    if (verdict == ReconnectPolicy::Verdict::GiveUp) {
        setState(LinkState::Closed);
        return false;
    }
    setState(LinkState::WaitingForPort);
    if (verdict == ReconnectPolicy::Verdict::RetryAndTell) {
        observer.portNotOpened(path, failure);
    }
    return false;
}

void Session::startPolling() {
    if (mqtt) {
        if (!std::exchange(mqttStarted, true)) {
            mqtt->start();
        }
        mqtt->setLinkConnected(true);
        mqtt->pollingStarted();
    }
    pollingHeld = false;
    engine_.startQuery();
}

void Session::pollingStarting() {
    if (mqtt) {
        mqtt->pollingStarted();
    }
}

void Session::onRecorded(const journal::Entry& entry) {
    observer.recorded(entry);
    if (activeAlarms.apply(entry)) {
        observer.alarmsChanged();
    }
    if (alert && alarms::AlertCommand::wanted(entry)) {
        alert->enqueue(alarms::AlertEvent::from(entry));
    }
}

void Session::recordOwn(journal::Entry entry) {
    // As an event's row: on disk before it is shown.
    record(entry);
    observer.ownEntry(entry);
    if (activeAlarms.apply(entry)) {
        observer.alarmsChanged();
    }
    if (alert && alarms::AlertCommand::wanted(entry)) {
        alert->enqueue(alarms::AlertEvent::from(entry));
    }
}

void Session::acknowledge() {
    const std::vector<alarms::ActiveAlarm> acknowledged = activeAlarms.acknowledge();
    if (!acknowledged.empty()) {
        observer.alarmsChanged();
    }
    journal::Entry entry =
        alarms::acknowledgementEntry(nowMs(), currentUser(), static_cast<int>(acknowledged.size()));
    // As an event's row: on disk before it is shown.
    record(entry);
    observer.ownEntry(entry);
    if (alert) {
        alert->enqueue(alarms::AlertEvent::from(entry));
    }
}

void Session::deviceReset(int address) {
    if (activeAlarms.deviceReset(address)) {
        observer.alarmsChanged();
    }
}

void Session::endPolling() {
    observer.pollingEnding();
    engine_.stopQuery();
    engine_.disconnect();
    lossReported = false;
}

void Session::linkOpened() {
    // The polling thread reports the dead port at every poll until it is stopped, and a command
    // list that was on the bus goes on after the stop (the engine joins its thread only at its
    // end), meeting the closed port at each command: the fan-out lets the first report through,
    // and the next loss only once a new link is open.
    fanOut->rearm();
}

bool Session::connect(const std::string& path) {
    applyReports();
    if (!engine_.connect(path)) {
        return false;
    }
    port = path;
    opened(path);
    setState(LinkState::Connected);
    return true;
}

void Session::opened(const std::string& path) {
    linkOpened();
    policy.opened();
    openedPath = path;
    // While it is there: its USB serial finds it again under another name.
    converter = rs485::identifyPort(path);
}

bool Session::await(const rs485::PortIdentity& awaited) {
    applyReports();
    port = awaited.path;
    if (engine_.connect(awaited.path)) {
        opened(awaited.path);
        setState(LinkState::Connected);
        return true;
    }
    const rs485::OpenFailure failure = engine_.lastOpenFailure();
    converter = awaited;
    setState(LinkState::WaitingForConverter);
    report(journal::ProgramMessage{zorvel_system::message::ConverterWaiting, {port}});
    policy.waitFor(converter);
    failedWhileWaiting(awaited.path, failure);
    return false;
}

void Session::holdWait() {
    policy.hold();
}

void Session::releaseWait() {
    policy.release();
    observer.wake();
}

void Session::failedWhileWaiting(const std::string& path, const rs485::OpenFailure& failure) {
    const ReconnectPolicy::Verdict verdict = policy.openFailed(failure.error);
    if (verdict == ReconnectPolicy::Verdict::GiveUp) {
        setState(LinkState::Closed);
    } else if (verdict == ReconnectPolicy::Verdict::RetryAndTell) {
        if (state == LinkState::WaitingForConverter) {
            // Why the converter is not back goes on record: busy, not a serial port, no
            // permission.
            report({zorvel_system::message::PortNotOpened,
                    {path, zorvel_system::reason::fromOpenFailure(failure)}});
        }
        observer.portNotOpened(path, failure);
    }
}

void Session::reconnected() {
    zorvel_system::SystemEvent event(kReconnectedText);
    event.setMessage(zorvel_system::message::ConverterRestored);
    recordOwn(journal::entryFor(journal::kind::Reconnect, event, nowMs()));
}

void Session::beginWaiting() {
    endPolling();
    if (!options.reconnect) {
        setState(LinkState::Lost);
        return;
    }
    setState(LinkState::WaitingForConverter);
    report(journal::ProgramMessage{zorvel_system::message::ConverterWaiting, {port}});
    policy.lost(converter);
}

void Session::tryOpen(const std::string& path) {
    const bool afterLoss = policy.afterLoss();
    if (!engine_.connect(path)) {
        failedWhileWaiting(path, engine_.lastOpenFailure());
        return;
    }
    opened(path);
    if (!afterLoss) {
        // The port awaited at the start is open now: the front-end goes on with its start.
        setState(LinkState::Connected);
        return;
    }
    setState(LinkState::Connected);
    reconnected();
    // Polling starts anew, as at the start of the run: every address reset, the model cleared.
    startPolling();
}

void Session::tick() {
    if (lossReported && state == LinkState::Connected) {
        beginWaiting();
    }
    if (state == LinkState::WaitingForPort || state == LinkState::WaitingForConverter) {
        if (const std::optional<std::string> path = policy.due()) {
            tryOpen(*path);
        }
    }
    if (journalOpen && std::chrono::steady_clock::now() >= nextJournalTick) {
        tickJournal();
    }
    if (mqtt) {
        mqtt->runCommands(state == LinkState::Connected, pollingHeld);
    }
}

void Session::tickJournal() {
    if (!journalOpen) {
        return;
    }
    if (const std::shared_ptr<journal::Journal> journal = currentJournal()) {
        journal->tick();
        // Forgets the waiting rows once the file has taken them.
        std::lock_guard<std::mutex> lock(waitingMutex);
        if (journal->backlogSize() == 0) {
            waiting.clear();
        }
    }
    nextJournalTick = std::chrono::steady_clock::now() + kJournalTick;
}

int Session::msUntilTick() const {
    const auto now = std::chrono::steady_clock::now();
    int wait = -1;
    const auto sooner = [&wait](int ms) { wait = wait < 0 ? ms : std::min(wait, ms); };
    if (lossReported) {
        sooner(0);
    }
    if (journalOpen) {
        sooner(msUntil(nextJournalTick, now));
    }
    if (mqtt && mqtt->commandsWaiting()) {
        // A command waits for the one on the bus to end and a poll to begin.
        sooner(static_cast<int>(kCommandTurn.count()));
    }
    if (const std::optional<TimePoint> retry = policy.nextTry()) {
        // The policy's clock may be a test's; a retry is never further off than its interval.
        const auto interval = state == LinkState::WaitingForPort ? ReconnectPolicy::kBusyRetry
                                                                 : ReconnectPolicy::kReopenRetry;
        sooner(std::min(msUntil(*retry, now), static_cast<int>(interval.count()) + 1));
    }
    return wait;
}

void Session::close() {
    policy.stop();
    endPolling();
    if (mqtt && mqttStarted) {
        // The site stays on the broker, its link shown lost, until the session ends: a front-end
        // that closes the link may open it again (the window does after a loss), and the gateway
        // starts only once.
        mqtt->setLinkConnected(false);
    }
    setState(LinkState::Closed);
}

}  // namespace session
