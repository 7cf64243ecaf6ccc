#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alarms/ActiveAlarms.h"
#include "alarms/AlarmClass.h"
#include "journal/Entry.h"
#include "journal/Journal.h"
#include "journal/Render.h"
#include "mqtt_gateway/DeviceState.h"

namespace central {

// The console's own broker settings, as the window keeps them. The password stays in its
// file; it is never logged, shown or stored anywhere else.
struct ConsoleSettings {
    std::string url;           // mqtt://host[:port] or mqtts://host[:port]
    std::string user;          // empty: anonymous
    std::string passwordFile;  // empty: no password
    std::string caFile;        // mqtts:// only; empty: the system's certificate store
};

struct ConsoleOptions {
    ConsoleSettings broker;
    // The central journal. None: nothing is recorded (the tests of the display alone).
    std::optional<journal::JournalOptions> journal;
    // Who this console is on the broker. It must stay the same from one start to the next:
    // the broker keeps the console's persistent session (QoS 1) under it, and hands over what
    // the sites published while the console was closed. Empty: made from the host name and
    // the journal's path, so two consoles on one machine with two journals differ.
    std::string clientId;
    // The operator, for the console's journal and the commands it sends; empty: the user the
    // program runs as.
    std::string user;
    // UTC milliseconds; the system clock when empty.
    std::function<std::int64_t()> clock;
};

// How the console's own connection is.
enum class BrokerState { Connecting, Connected, Unreachable };

// One site as the console knows it from the broker.
struct Site {
    std::string name;
    bool online = false;                               // kestrava/<site>/status
    std::optional<bool> linkConnected;                 // kestrava/<site>/link; none before it came
    bool takesCommands = false;                        // its monitor said it obeys commands
    std::map<int, mqtt_gateway::DeviceState> devices;  // its retained device states
    int devicesPresent = 0;
    alarms::AlarmClass worstActive = alarms::AlarmClass::None;
    int unacknowledged = 0;
    std::int64_t lastEventMs = 0;  // 0: no event yet
    std::int64_t lastEventId = 0;  // the highest of the site's journal ids recorded
};

// An active or unacknowledged alarm of one site; the console's own (the broker unreachable)
// have an empty site.
struct SiteAlarm {
    std::string site;
    alarms::ActiveAlarm alarm;
};

// The answer of a site to a command this console sent.
struct CommandResult {
    std::string site;
    bool ok = false;
    std::string command;  // as the site names it ("reset 5")
    std::string code;     // the reason's code when refused (zorvel_system/Reason.h)
    std::string reason;   // the site's words for it, Russian
};

// What a console tells its front-end. Every call comes on the front-end's thread from inside
// Console::tick(), except wake().
class ConsoleObserver {
public:
    virtual ~ConsoleObserver() = default;
    // Any thread: call Console::tick() soon.
    virtual void wake() {}
    virtual void brokerStateChanged(BrokerState state) { (void)state; }
    // A site appeared or changed (status, link, a device, its alarms, its last event).
    virtual void siteChanged(const Site& site) { (void)site; }
    // A row of the central journal, in the journal's order, once the journal has it: a site's
    // event (site and siteEventId set), or the console's own (a site silent, back, an
    // acknowledgement, a command sent). An event the journal held already does not come again.
    virtual void recorded(const journal::Entry& entry) { (void)entry; }
    virtual void alarmsChanged() {}
    virtual void commandResult(const CommandResult& result) { (void)result; }
};

// The central console: every site on one broker (kestrava/<site>/...), their states, their
// events in one journal, their alarms, and the alarm of a site gone silent.
//
// Threading. The network has a thread of its own, which parses what arrives, queues it and
// wakes the observer; tick() applies it in arrival order on the front-end's thread, and every
// observer call but wake() comes from there. Every other member is for that thread too. A
// site's events are written to the journal on the network thread, what arrived together in one
// commit (at most 50 ms after the first of them came), before the front-end sees them: the
// broker has been told they were received, so the sooner they are in the file the less a kill
// can take. A turn stops after about 40 ms and wakes the observer for the rest, so a front-end
// that paints between turns stays responsive through a flood.
//
// Delivery. The console subscribes with QoS 1 in a persistent session under its client id, so
// the broker keeps what the sites publish while it is closed. A site's event is recorded once
// in the central journal, keyed by the site and the site's journal id, however often it comes.
// A site's ids grow by one per event: a step of more is a gap (the broker dropped or expired
// what it held, or a kill took what the library had acknowledged), journaled at once and
// fetched from the site's own journal (mqtt_gateway/JournalRequest.h) into its place; what the
// site no longer holds is journaled as lost. The first event of a site here, and an id going
// down (the site's journal started anew), are not gaps.
//
// Silence. A site whose status turns offline (it stopped, or its last will came) or whose
// converter link is lost raises a fault alarm, "Объект <site>: нет связи", which ends when
// the site is back and is gone once acknowledged. The broker unreachable is the console's
// own fault alarm, shown the same way.
//
// Failures. A setting that cannot work throws mqtt_gateway::OptionsError from the
// constructor. The broker down is retried for as long as the console runs.
class Console {
public:
    Console(ConsoleOptions options, ConsoleObserver& observer);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    ~Console();

    // Opens the journal and starts the network thread.
    void start();
    // Disconnects and stops the thread; the persistent session stays on the broker.
    void stop();
    // Applies what arrived since the last call, or as much as fits in a turn, and then calls
    // wake() again for the rest (see Threading).
    void tick();

    BrokerState brokerState() const;
    // Every site seen, the worst first (fire, alarm, fault, then none; then by name).
    std::vector<Site> sites() const;
    std::optional<Site> site(const std::string& name) const;
    // Every site's active or unacknowledged alarms, as ActiveAlarms::entries() orders them.
    std::vector<SiteAlarm> alarms() const;

    // Acknowledges every alarm, journaled with the operator's name; tells the other consoles
    // on the broker, and every site that takes commands.
    void acknowledge();
    // Sends a reset of one device (or all, with none) to a site that takes commands, with the
    // operator's name; the answer comes as commandResult().
    void reset(const std::string& site, std::optional<int> address);

    journal::Journal* journal();

    // Payloads from the broker refused as malformed since the start (each dropped).
    std::uint64_t malformed() const;
    // Who this console is on the broker (ConsoleOptions::clientId, or the one made for it).
    const std::string& clientId() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace central
