#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_gateway/Client.h"
#include "mqtt_gateway/DeviceState.h"
#include "mqtt_gateway/Options.h"
#include "zorvel_system/SystemEventListener.h"

#include <nlohmann/json_fwd.hpp>

struct mosquitto;
struct mosquitto_message;

namespace journal {
class DeliveryMarks;
class JournalReader;
}  // namespace journal

namespace mqtt_gateway {

// Puts one site on an MQTT broker: its status, its converter link, every device's state, the
// journal's events and Home Assistant's discovery configs, all under kestrava/<site>/.
//
// Events are published from the journal, not from the callbacks: in id order, QoS 1, and the
// last id the broker acknowledged is kept in the journal (DeliveryMarks, one mark per broker
// and site). After every (re)connection everything after the mark goes again, then the
// retained states, so an event is delivered at least once across outages of the broker and
// restarts of the monitor. The first start on a journal begins after its last event.
//
// One site, one publisher: two monitors given the same site name (the default is the host
// name, which two machines may share) would mix their states and events on one set of topics.
// Each gateway has an id of its own (and an MQTT client id with it, so that the broker keeps
// both connected rather than throwing one off for the other). At every connection it reads
// the retained `kestrava/<site>/monitor` (who publishes) and `status`: when another monitor's
// id is there and the site is online, this one publishes nothing and obeys no command, says so
// once in its log and tells the other one, which says so once in its own. Otherwise it claims
// the site (retained) and publishes. When two claim at once, the one that started first keeps
// the site. A monitor that stays silent takes the site over when its publisher goes offline.
//
// The gateway has a thread of its own for the network, the journal reading and the commands;
// the listener only takes a copy of a device's state and wakes that thread, so a broker that
// is down, slow or refusing never holds up the polling.
class Gateway {
public:
    explicit Gateway(GatewayOptions options);
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;
    ~Gateway();

    // Takes the journal's mark (on a first start, the journal's last id), then starts the
    // thread. Call it before polling starts.
    void start();
    // Publishes `offline` (a clean disconnection sends no last will), waits up to a second
    // for it, and stops the thread. Acknowledged ids are stored.
    void stop();
    // Ends the site as a crash of its monitor would: the connection is cut without `offline`
    // and without DISCONNECT, so the broker publishes the last will. Acknowledged ids are
    // stored. For programs that play sites dying; a monitor that stops calls stop().
    void drop();

    // For the fan-out, after the journal, so that an event's row is committed before the
    // gateway looks for it.
    zorvel_system::SystemEventListener& listener();

    // Polling (re)starts from nothing: every address it polls and finds absent is published
    // as not present if the broker still holds it as present, whether this monitor or an
    // earlier run published it. Call it before each start of polling.
    void pollingStarted();
    // How many polls the engine began, as the listener counted them (for a command queue
    // that lets polls go between its commands).
    std::uint64_t pollsSeen() const { return polls_.load(); }

    // The converter: `connected` / `lost` on kestrava/<site>/link. A disconnect callback of
    // the listener sets it lost as well.
    void setLinkConnected(bool connected);

    bool isConnected() const { return connected_.load(); }
    // This gateway publishes the site (another monitor does not).
    bool isPublishing() const { return role_.load() == Role::Publisher; }
    // The highest journal id up to which the broker acknowledged every event.
    std::int64_t acknowledgedId() const { return acknowledged_.load(); }
    const std::string& topicBase() const { return base; }
    // The key of this gateway's mark in the journal.
    std::string markKey() const;

private:
    class Listener;
    friend class Listener;

    // From the listener, on the engine's threads.
    void deviceEvent(int address, bool crcError);
    // The engine begins to poll `address`: the poll before it has ended.
    void pollBegins(int address);
    void wake();

    void run();
    void loopOnce();
    bool connectNow();
    void lost(const std::string& reason);
    void work();
    bool openJournal();
    void resync();
    // True when everything in the journal has been sent.
    bool publishEvents();
    void publishStates(bool all);
    void handleCommands();
    void answer(const nlohmann::ordered_json& result);
    // A rejected command for the log: the first of a burst at once, the rest counted and told
    // once per interval, so that a flood makes a few rows, not one per message.
    void rejected(const journal::ProgramMessage& text);
    void reportRejections(bool force);
    void publishAbsent();
    void brokerState(const std::string& topic, const std::string& payload);
    void claimOrYield();
    void monitorMessage(const std::string& payload);
    void claim();
    void yield(const nlohmann::json& other);
    std::string claimText() const;

    enum class Role { Undecided, Publisher, Silent };
    void storeMark(bool force);
    int publish(const std::string& topic, const std::string& payload, int qos, bool retain);
    void message(const journal::ProgramMessage& text);
    std::int64_t now() const;

    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessageIn(mosquitto*, void* self, const mosquitto_message* message);
    static void onLog(mosquitto*, void* self, int level, const char* text);

    GatewayOptions options;
    const std::string base;
    std::unique_ptr<Listener> listener_;
    mosquitto* mosq = nullptr;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> dropping{false};
    bool started = false;

    // Shared with the listener.
    std::mutex mutex;
    std::map<int, DeviceState> states;
    std::set<int> dirty;
    std::map<int, std::uint64_t> crcErrors;
    std::optional<bool> link;
    bool linkDirty = false;
    std::optional<int> polling;  // the address being polled
    // Polled since polling started and found absent.
    std::set<int> absent;

    // The gateway's thread only.
    std::unique_ptr<journal::DeliveryMarks> marks;
    std::unique_ptr<journal::JournalReader> reader;
    bool journalReported = false;
    bool socketOpen = false;
    bool attemptedOnce = false;
    bool everConnected = false;
    bool outageReported = false;
    std::string lastError;
    std::int64_t nextAttemptMs = 0;
    Backoff backoff{options.retryMinMs, options.retryMaxMs};
    bool resyncPending = false;
    bool statesPending = false;
    std::set<int> discovered;
    std::map<int, std::int64_t> inFlight;  // message id -> journal id
    std::set<std::int64_t> inFlightIds;
    std::int64_t sentId = 0;
    std::int64_t storedMark = -1;
    std::int64_t markStoredAtMs = 0;
    struct Incoming {
        std::string payload;
        std::size_t size = 0;  // as it came; a longer one than the parser takes is not kept
        bool retained = false;
    };
    std::deque<Incoming> commands;
    // Central consoles' requests for a range of the journal (JournalRequest.h), as they came.
    std::deque<std::string> journalRequests;
    std::uint64_t commandsDropped = 0;
    // Dropped commands still owed their refusal on command/result: a count, not the payloads.
    std::uint64_t dropsUnanswered = 0;
    // The broker's retained device states that say present, as they came back to us.
    std::map<int, std::string> brokerPresent;
    std::int64_t rejectionWindowMs = -1;
    std::uint64_t rejectionsHeld = 0;
    std::string lastRejection;  // its reason
    int offlineMid = -1;
    bool offlineAcked = false;

    std::atomic<bool> connected_{false};
    std::atomic<std::int64_t> acknowledged_{0};
    std::atomic<std::uint64_t> polls_{0};
    std::atomic<Role> role_{Role::Undecided};
    const std::string instance;  // this gateway's id
    const std::int64_t startedMs;
    std::string hostName;
    // The retained claim and status as they came at this connection; the probe says they did.
    std::optional<std::string> ownerRecord;
    std::optional<std::string> siteStatus;
    bool probeBack = false;
    std::deque<std::string> monitorInbox;
    bool statusOffline = false;
    void answerJournalRequests();
    bool otherToldOnce = false;
    bool silentToldOnce = false;
    std::string machine;  // a digest of /etc/machine-id: two machines may share a host name
};

}  // namespace mqtt_gateway
