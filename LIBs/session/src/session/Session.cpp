#include "session/Session.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

#include "journal/JournalListener.h"
#include "journal/Render.h"
#include "session/CurrentUser.h"
#include "zorvel_system/MessageId.h"

namespace session {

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
        journal::JournalOptions journalOptions = *options.journal;
        if (journalOptions.session.user.empty()) {
            journalOptions.session.user = currentUser();
        }
        // The journal's word about itself is an event like any other: shown and journaled
        // (into its memory while the file is unavailable).
        journalOptions.onMessage = [this](const journal::ProgramMessage& m) { message(m); };
        journal_ = std::make_unique<journal::Journal>(std::move(journalOptions));
        entries = std::make_unique<journal::JournalListener>(
            *journal_, [this](const journal::Entry& entry) { onRecorded(entry); });
    } else {
        entries = std::make_unique<EntryHandler>(
            [this](const journal::Entry& entry) { onRecorded(entry); });
    }
    listeners.push_back(entries.get());
    listeners.insert(listeners.end(), options.displays.begin(), options.displays.end());
    if (!options.mqtt.url.empty()) {
        if (!journal_) {
            throw std::invalid_argument(
                "the broker is given the journal's rows: it needs the journal");
        }
        mqtt = std::make_unique<MqttLink>(
            options.mqtt, journal_->path(), engine_,
            [this](const journal::ProgramMessage& m) { message(m); },
            [this] { this->observer.wake(); }, [this] { acknowledge(); });
        listeners.push_back(&mqtt->listener());
    }
    fanOut = std::make_unique<OneLossFanOut>(std::move(listeners), [this] {
        lossReported = true;
        this->observer.wake();
    });
    if (!options.alertProgram.empty()) {
        alarms::AlertCommand::Options alertOptions;
        alertOptions.program = options.alertProgram;
        alertOptions.timeout = options.alertTimeout;
        // A program that failed is an event of the monitor's own, journaled and shown.
        alert = std::make_unique<alarms::AlertCommand>(
            alertOptions, [this](const journal::ProgramMessage& m) { message(m); });
    }
    engine_.setListener(fanOut.get());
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
    return journal_ ? journal_->nowMs()
                    : std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
}

void Session::message(const std::string& text) {
    fanOut->onSystemMessage(zorvel_system::SystemEvent(text));
}

void Session::message(const journal::ProgramMessage& m) {
    // The journal's text stays Russian; what it means goes with it for every other reader.
    zorvel_system::SystemEvent event(journal::programMessageText(m, journal::Language::Russian));
    event.setMessage(m.id, m.arguments);
    fanOut->onSystemMessage(event);
}

void Session::setState(LinkState next) {
    if (state != next) {
        state = next;
        observer.linkStateChanged(next);
    }
}

void Session::openJournal() {
    if (journal_ && !journalOpen) {
        journal_->open();
        journalOpen = true;
        nextJournalTick = std::chrono::steady_clock::now() + kJournalTick;
    }
}

bool Session::open(const std::string& path) {
    port = path;
    if (engine_.connect(path)) {
        policy.opened();
        if (options.reconnect) {
            // While it is there: its USB serial finds it again under another name.
            converter = rs485::identifyPort(path);
        }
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
    if (journal_) {
        journal_->record(entry);
    }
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
    if (journal_) {
        journal_->record(entry);
    }
    observer.ownEntry(entry);
    if (alert) {
        alert->enqueue(alarms::AlertEvent::from(entry));
    }
}

void Session::beginWaiting() {
    // The polling thread reports the dead port at every poll until it is stopped; the fan-out
    // lets the first report through, and the next loss only once these threads are gone.
    engine_.stopQuery();
    engine_.disconnect();
    fanOut->rearm();
    lossReported = false;
    if (!options.reconnect) {
        setState(LinkState::Lost);
        return;
    }
    setState(LinkState::WaitingForConverter);
    message(journal::ProgramMessage{zorvel_system::message::ConverterWaiting, {port}});
    policy.lost(converter);
}

void Session::tryOpen(const std::string& path) {
    const bool afterLoss = policy.afterLoss();
    if (!engine_.connect(path)) {
        const rs485::OpenFailure failure = engine_.lastOpenFailure();
        const ReconnectPolicy::Verdict verdict = policy.openFailed(failure.error);
        if (verdict == ReconnectPolicy::Verdict::GiveUp) {
            setState(LinkState::Closed);
        } else if (verdict == ReconnectPolicy::Verdict::RetryAndTell) {
            observer.portNotOpened(path, failure);
        }
        return;
    }
    policy.opened();
    if (!afterLoss) {
        // The busy port at the start is free now: the front-end goes on with its start.
        if (options.reconnect) {
            converter = rs485::identifyPort(path);
        }
        setState(LinkState::Connected);
        return;
    }
    setState(LinkState::Connected);
    zorvel_system::SystemEvent reconnected(kReconnectedText);
    reconnected.setMessage(zorvel_system::message::ConverterRestored);
    recordOwn(journal::entryFor(journal::kind::Reconnect, reconnected, nowMs()));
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
        journal_->tick();
        nextJournalTick = std::chrono::steady_clock::now() + kJournalTick;
    }
    if (mqtt) {
        mqtt->runCommands(state == LinkState::Connected, pollingHeld);
    }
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
    engine_.stopQuery();
    engine_.disconnect();
    if (mqtt && mqttStarted) {
        mqtt->stop();
        mqttStarted = false;
    }
    setState(LinkState::Closed);
}

}  // namespace session
