#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alarms/ActiveAlarms.h"
#include "alarms/AlertCommand.h"
#include "journal/Entry.h"
#include "journal/Journal.h"
#include "journal/JournalListener.h"
#include "kestrava/Kestrava.h"
#include "mqtt_gateway/Options.h"
#include "rs485/SerialPort.h"
#include "session/ConverterWatch.h"
#include "session/MqttLink.h"
#include "session/OneLossFanOut.h"
#include "session/ReconnectPolicy.h"

namespace session {

// The link to the installation as the front-end shows it.
enum class LinkState {
    Closed,               // no port open, nothing waited for
    Connected,            // the port is open
    WaitingForPort,       // at the start another program holds the port; tried again
    WaitingForConverter,  // the converter was lost and is watched for
    Lost,                 // the converter was lost and is not waited for
};

// What a session tells its front-end.
class Observer {
public:
    virtual ~Observer() = default;
    // Any thread: the front-end's loop should call Session::tick() soon (a loss, a converter
    // found, a command from the broker).
    virtual void wake() {}
    // The session's thread (inside open, tick and close).
    virtual void linkStateChanged(LinkState state) { (void)state; }
    // Every row of an engine event, in the order of the events, once the journal has it (id 0
    // when it is not in the journal), on the engine thread that raised it, before the displays
    // see the event.
    virtual void recorded(const journal::Entry& entry) { (void)entry; }
    // A row the session makes itself (a reconnection, an acknowledgement), which no engine event
    // brings to the displays: the session's thread, once the journal has it.
    virtual void ownEntry(const journal::Entry& entry) { (void)entry; }
    // The active alarms changed: on the thread of the row that changed them.
    virtual void alarmsChanged() {}
    // The session is about to stop polling and join the engine's threads (a loss, close()):
    // a display that blocks those threads on the session's thread must let them go now. The
    // session's thread.
    virtual void pollingEnding() {}
    // A port did not open, and the reason is to be told now: once at the start for a busy port
    // (linkState() is WaitingForPort); for a found converter (WaitingForConverter) after
    // ReconnectPolicy::kReportAfter failures in a row and again when the reason changes, journaled
    // already. A busy port that then fails for another
    // reason is not told here: the link goes Closed and engine().lastOpenFailure() says why.
    // The session's thread.
    virtual void portNotOpened(const std::string& path, const rs485::OpenFailure& failure) {
        (void)path;
        (void)failure;
    }
};

// The site on the broker, for a front-end's status display.
enum class BrokerState {
    None,         // no broker set
    NotStarted,   // set, not started yet or stopped with the link
    Connected,    // the broker has the site
    Unreachable,  // started, the broker does not answer
};

struct SessionOptions {
    // None: nothing is journaled (the rows still go to the observer, with id 0). The journal's
    // own reports (onMessage) are the session's. Its session names the port given here, or the
    // one of startJournalSession().
    std::optional<journal::JournalOptions> journal;
    // An empty URL: no broker. A broker needs the journal.
    mqtt_gateway::GatewaySettings mqtt;
    // Empty: no alert program.
    std::string alertProgram;
    std::chrono::milliseconds alertTimeout{10000};
    // A lost converter is waited for and polled again; otherwise the link stays Lost.
    bool reconnect = false;
    // The front-end's displays, after the journal and before the broker, in this order.
    std::vector<zorvel_system::SystemEventListener*> displays;
    // For the tests: the clock of the reconnection and the watch for a lost converter (by
    // default the steady clock and the machine's ports).
    ReconnectPolicy::Clock clock;
    std::unique_ptr<ConverterWatch> watch;
};

// One monitoring session: the engine, the journal and the fan-out of the events, the active
// alarms, the alert program, the site on an MQTT broker, the reconnection and the current user.
// The window and the headless monitor are front-ends over it, each keeping only its own (the
// widgets, sound and tray; stdin, stdout and the service manager).
//
// Every event goes to the journal first, then to the observer's recorded() and the alarms and
// the alert program, then to the displays in their order, then to the broker: what a display
// shows is on disk already, and what the broker publishes is the journal's.
//
// Threading. One thread, the session's (the window's GUI thread, the headless monitor's loop),
// makes every call on the session and on its engine. The engine's polling and command threads
// raise the events; the journal, recorded(), the alarms and the displays run on them, and a
// display may block such a thread until the front-end has shown the event (the window's
// blocking queued connections), so that the display never runs ahead of the model. The
// session's thread therefore never waits for an engine thread while holding anything a
// display needs. A loss, a found converter and a command from the broker only wake() the
// observer: tick() then acts on them on the session's thread. Engine threads are joined by
// close() and by the destructor, so no callback comes after either. A report of the session's
// own made on its thread (the journal's, report()) goes to the journal and ownEntry(), never
// through the displays: a display may be waiting for that very thread.
//
// Failures. A setting that cannot work (the broker's, the alert program's) throws from the
// constructor with words for the user; nothing runs then. The journal's and the broker's
// troubles afterwards are events like any other, journaled and shown; they never end the
// session.
class Session {
public:
    // How often tick() lets the journal retry an unavailable file and run retention.
    static constexpr std::chrono::milliseconds kJournalTick{1000};
    // How soon tick() is wanted again while commands from the broker wait for their turn.
    static constexpr std::chrono::milliseconds kCommandTurn{20};
    // The most the alert programs still running get at the end.
    static constexpr std::chrono::milliseconds kAlertsAtExit{10000};

    // Throws std::invalid_argument or mqtt_gateway::OptionsError when a setting cannot work.
    Session(SessionOptions options, Observer& observer);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // The last events' alert programs get their time (up to kAlertsAtExit and two seconds).
    ~Session();

    kestrava::Kestrava& engine() { return engine_; }
    // The writer of the current journal session.
    journal::Journal* journal() { return currentJournal().get(); }
    const alarms::ActiveAlarms& alarms() const { return activeAlarms; }
    LinkState linkState() const { return state; }
    BrokerState brokerState() const;
    // Milliseconds since the epoch, by the journal's clock when there is one.
    std::int64_t nowMs() const;

    // Opens the journal, reading it through once: before polling, after the port is open.
    void openJournal();
    // A new session of the journal (the window's connection names its port): a new writer of
    // the same file. Not while the file is unavailable: that writer keeps its backlog and its
    // retries, and has said why once; a new one would drop the first and repeat the second.
    // Rows an engine thread is recording meanwhile still go to the writer it took.
    void startJournalSession(const journal::SessionInfo& info);
    // Retries an unavailable journal file and runs retention now, not when tick() would.
    void tickJournal();
    // Whether the journal's file takes the rows now.
    bool journalWriting() const;
    // The rows that wait in memory for the journal's file to work again, oldest first: what
    // would be lost with the program. Empty once the file has taken them.
    std::vector<journal::Entry> journalWaiting() const;

    // Opens the port. A busy one is waited for (WaitingForPort, tick() tries again); false
    // when it is not open now, with engine().lastOpenFailure() saying why.
    bool open(const std::string& port);
    // Opens the port once, without any wait (the operator's own choice): false when it did not
    // open, with engine().lastOpenFailure() saying why, and the link as it was.
    bool connect(const std::string& port);
    // Opens the converter's port, or waits for it as after a loss (WaitingForConverter, the
    // waiting journaled) when it does not open now, whatever the reason; false then. The open
    // that ends this wait is a first connection: the link goes Connected and the front-end goes
    // on with its start, as after a busy port. For a console switched on before its converter.
    bool await(const rs485::PortIdentity& converter);
    // The operator chooses a port by hand: the wait rests meanwhile, so that the converter
    // cannot come back under the choice, and goes on once released (when the choice did not
    // open; connect() ends it otherwise).
    void holdWait();
    void releaseWait();
    // Whether a lost converter is waited for (from now on: at the next loss).
    void setReconnect(bool on) { options.reconnect = on; }
    // Whether the wait going on is for a lost converter, not one awaited from the start.
    bool reconnecting() const { return policy.afterLoss(); }
    // The port asked for last (open, connect, await): the one a wait is for.
    const std::string& requestedPort() const { return port; }
    // The path the link was opened on last (the converter's new name after a reconnection).
    const std::string& openedPort() const { return openedPath; }
    // Polling starts (anew): every address reset, the model cleared; the broker is told.
    void startPolling();
    // Before the operator's own start of polling through the engine.
    void pollingStarting();
    // The operator suspended or stopped polling (or let it go on): no poll comes between the
    // broker's commands then.
    void setPollingHeld(bool held) { pollingHeld = held; }
    // The broker and the alert program from now on: at once while the link is closed or lost,
    // otherwise at the next open() or connect(), so that nothing changes under a running link.
    // A setting that cannot work is said (as the session's own report) and the session goes
    // on without the broker and the alert program. The programs of the alert program before
    // still run to their end.
    void setReports(mqtt_gateway::GatewaySettings mqtt, std::string alertProgram,
                    std::chrono::milliseconds alertTimeout);
    // Acknowledges every active alarm, journaled as the current user's.
    void acknowledge();
    // A report of the front-end's own (the sound failed, no device answers, the program
    // closes), journaled and shown as the session's own. Any thread.
    void report(const journal::ProgramMessage& message);
    // On the session's thread, when woken and at the latest after msUntilTick().
    void tick();
    // How long tick() may wait; -1 when only a wake-up needs it.
    int msUntilTick() const;
    // Ends polling, the link, the wait and the broker; the session is then Closed.
    void close();

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    void setState(LinkState next);
    void onRecorded(const journal::Entry& entry);
    // A row of the session's own: journaled, then to the observer, the alarms and the program.
    void recordOwn(journal::Entry entry);
    // Into the current journal; the row is kept as waiting when the file did not take it.
    void record(journal::Entry& entry);
    std::shared_ptr<journal::Journal> currentJournal() const;
    // The broker, the alert program and the fan-out as `options` give them; throws when a
    // setting cannot work, and then nothing has changed.
    void startReports();
    void applyReports();
    void endPolling();
    void linkOpened();
    void beginWaiting();
    void tryOpen(const std::string& path);
    // A failed open while the converter is waited for, as the policy decides.
    void failedWhileWaiting(const std::string& path, const rs485::OpenFailure& failure);
    // Journaled as the reconnection.
    void reconnected();
    void opened(const std::string& path);
    // A reset of `address` was confirmed: the model has the device back to norm, and so has the
    // list of its alarms. On the engine thread, after the command's row.
    void deviceReset(int address);

    SessionOptions options;
    Observer& observer;
    std::unique_ptr<ConverterWatch> watch;
    ReconnectPolicy policy;
    LinkState state = LinkState::Closed;
    std::string port;
    std::string openedPath;
    rs485::PortIdentity converter;
    std::atomic<bool> lossReported{false};
    bool journalOpen = false;
    bool mqttStarted = false;
    bool pollingHeld = false;
    TimePoint nextJournalTick;
    std::thread::id sessionThread = std::this_thread::get_id();
    std::optional<journal::JournalOptions> journalOptions;
    mutable std::mutex journalMutex;
    std::shared_ptr<journal::Journal> journal_;
    mutable std::mutex waitingMutex;
    std::deque<journal::Entry> waiting;
    // The journal's listener; without a journal, the rows straight to onRecorded.
    std::unique_ptr<journal::EntryListener> entries;
    // Right after it: a confirmed reset ends the device's alarms before the displays show it.
    std::unique_ptr<zorvel_system::SystemEventListener> resets;
    // Replaced only while no engine thread runs; other threads take it with atomic_load.
    std::shared_ptr<OneLossFanOut> fanOut;
    alarms::ActiveAlarms activeAlarms;
    struct Reports {
        mqtt_gateway::GatewaySettings mqtt;
        std::string alertProgram;
        std::chrono::milliseconds alertTimeout;
    };
    std::optional<Reports> pendingReports;
    // The links to the broker go after the alert programs: a program that outlived the time
    // the destructor gives is ended by its runner's destruction, and its result still goes to
    // the broker's listener through fanOut.
    std::unique_ptr<MqttLink> mqtt;
    std::vector<std::unique_ptr<MqttLink>> retiredLinks;
    // Before the engine goes, after it nothing feeds it; its own reports go through fanOut.
    std::unique_ptr<alarms::AlertCommand> alert;
    std::vector<std::unique_ptr<alarms::AlertCommand>> retiredAlerts;
    // Last, so that its threads are gone before the listeners they report to.
    kestrava::Kestrava engine_;
};

}  // namespace session
