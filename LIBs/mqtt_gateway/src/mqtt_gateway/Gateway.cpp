#include "mqtt_gateway/Gateway.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "journal/DeliveryMarks.h"
#include "journal/Export.h"
#include "journal/JournalReader.h"
#include "journal/Render.h"
#include "mqtt_gateway/Client.h"
#include "mqtt_gateway/Command.h"
#include "mqtt_gateway/JournalRequest.h"
#include "zorvel_system/Device.h"
#include "zorvel_system/MessageId.h"
#include "zorvel_system/Reason.h"

namespace mqtt_gateway {

namespace {

namespace message = zorvel_system::message;

// Events published and not yet acknowledged; the journal holds the rest, so memory stays
// bounded however long the broker is away.
constexpr std::size_t kWindow = 200;
constexpr std::size_t kPage = 100;
constexpr std::int64_t kMarkIntervalMs = 200;
constexpr int kPollMs = 250;
// Commands received and not yet handled; beyond it they are dropped and counted (each waits
// a moment at most: they are handled at every turn of the loop).
constexpr std::size_t kMaxIncoming = 256;
constexpr const char* kDroppedReason = "commands_dropped";
constexpr std::int64_t kRejectionIntervalMs = 10000;

// A reason for a sender, who reads the payload: the Russian words as ever, and the code
// beside them for a program.
void refuse(nlohmann::ordered_json& result, const std::string& reason) {
    result["ok"] = false;
    result["reason"] = journal::renderReason(reason, journal::Language::Russian).value_or(reason);
    result["code"] = reason;
}

std::string randomId() {
    std::random_device random;
    std::string id;
    static const char* const hex = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        id += hex[random() & 0xf];
    }
    return id;
}

// Not the id itself, which the machine's other programs may rely on being private.
std::string machineDigest() {
    std::ifstream in("/etc/machine-id");
    std::string id;
    std::getline(in, id);
    std::uint64_t hash = 1469598103934665603ull;
    for (char c : "kestrava-mqtt-" + id) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string localHostName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        return "";
    }
    return host;
}

}  // namespace

class Gateway::Listener : public zorvel_system::SystemEventListener {
public:
    explicit Listener(Gateway& gateway) : g(gateway) {}

    void onSystemMessage(const zorvel_system::SystemEvent&) override { g.wake(); }
    void onCurrentAddress(int address) override { g.pollBegins(address); }
    void onDisconnect(const zorvel_system::SystemEvent&) override { g.setLinkConnected(false); }
    void onCommand(const zorvel_system::CommandEvent& e) override { device(e); }
    void onAnswer(const zorvel_system::DeviceEvent&) override { g.wake(); }
    void onDeviceFound(const zorvel_system::DeviceEvent& e) override { device(e); }
    void onDeviceLost(const zorvel_system::DeviceEvent& e) override { device(e); }
    void onWrongProtocol(const zorvel_system::DeviceEvent& e) override { device(e); }
    void onCrcError(const zorvel_system::DeviceEvent& e) override {
        g.deviceEvent(e.address(), true);
    }
    void onDeviceReset(const zorvel_system::DeviceEvent& e) override { device(e); }
    void onTamper(const zorvel_system::DeviceEvent& e) override { device(e); }
    void onOutsFailure(const zorvel_system::DeviceEvent& e) override { device(e); }
    void onBadPower(const zorvel_system::DeviceEvent& e) override { device(e); }
    void onLoopChanged(const zorvel_system::LoopLineEvent& e) override { device(e); }
    void onLineChanged(const zorvel_system::LoopLineEvent& e) override { device(e); }
    void onDeviceType(const zorvel_system::DeviceEvent& e) override { device(e); }

private:
    void device(const zorvel_system::DeviceEvent& e) { g.deviceEvent(e.address(), false); }
    Gateway& g;
};

Gateway::Gateway(GatewayOptions o)
    : options(std::move(o)),
      base("kestrava/" + options.site),
      listener_(std::make_unique<Listener>(*this)),
      instance(randomId()),
      startedMs(now()),
      hostName(localHostName()),
      machine(options.machine.empty() ? machineDigest() : options.machine) {
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        throw std::runtime_error("MQTT: не удаётся создать клиента");
    }
    try {
        // Its own client id: under a shared one the broker would throw each monitor off for
        // the other, again and again.
        mosq = newClient("kestrava-" + options.site + "-" + instance.substr(0, 8), true, this,
                         options.client());
    } catch (...) {
        // The destructor does not run for an object that was never made.
        ::close(wakeFd);
        throw;
    }
    mosquitto_connect_callback_set(mosq, &Gateway::onConnect);
    mosquitto_disconnect_callback_set(mosq, &Gateway::onDisconnect);
    mosquitto_publish_callback_set(mosq, &Gateway::onPublish);
    mosquitto_message_callback_set(mosq, &Gateway::onMessageIn);
    mosquitto_log_callback_set(mosq, &Gateway::onLog);
    const std::string status = base + "/status";
    mosquitto_will_set(mosq, status.c_str(), 7, "offline", 1, true);
}

Gateway::~Gateway() {
    stop();
    if (mosq) {
        mosquitto_destroy(mosq);
    }
    if (wakeFd >= 0) {
        ::close(wakeFd);
    }
}

zorvel_system::SystemEventListener& Gateway::listener() {
    return *listener_;
}

std::string Gateway::markKey() const {
    return options.broker.text() + "/" + base;
}

void Gateway::start() {
    if (started) {
        return;
    }
    started = true;
    // Here rather than on the thread: the first start's mark must come before the first event
    // that polling, started next, records.
    openJournal();
    thread = std::thread([this] { run(); });
}

void Gateway::stop() {
    if (!started || !thread.joinable()) {
        return;
    }
    stopping.store(true);
    wake();
    thread.join();
}

void Gateway::drop() {
    dropping.store(true);
    stop();
}

void Gateway::setLinkConnected(bool connected) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (link == connected) {
            return;
        }
        link = connected;
        linkDirty = true;
    }
    wake();
}

void Gateway::deviceEvent(int address, bool crcError) {
    if (options.readDevice) {
        const zorvel_system::Device device = options.readDevice(address);
        const bool extended = options.newProtocol && options.newProtocol();
        std::lock_guard<std::mutex> lock(mutex);
        std::uint64_t& errors = crcErrors[address];
        if (crcError) {
            ++errors;
        }
        DeviceState state = stateOf(address, device, extended, errors, now());
        const auto known = states.find(address);
        if (!state.present && known != states.end()) {
            state.keepLastKnown(known->second);
        }
        // An address nobody ever found is not a device to show.
        if (known == states.end() ? state.present : !known->second.sameAs(state)) {
            states[address] = std::move(state);
            dirty.insert(address);
        }
    }
    wake();
}

void Gateway::pollBegins(int address) {
    ++polls_;
    std::optional<int> ended;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = std::exchange(polling, address);
    }
    if (!ended || !options.readDevice) {
        return;
    }
    // Called with the control's mutex held, so the poll that ended is all in the model: a
    // device found is known by now, and one that is absent stays so.
    const bool present = options.readDevice(*ended).present();
    bool shownPresent = false;
    bool newlyAbsent = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (present) {
            absent.erase(*ended);
        } else {
            newlyAbsent = absent.insert(*ended).second;
        }
        const auto known = states.find(*ended);
        shownPresent = known != states.end() && known->second.present;
    }
    // A device that went while polling restarted from nothing raises no event of its own.
    if (!present && shownPresent) {
        deviceEvent(*ended, false);
    } else if (newlyAbsent) {
        wake();
    }
}

void Gateway::pollingStarted() {
    std::lock_guard<std::mutex> lock(mutex);
    polling.reset();
    absent.clear();
}

void Gateway::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wakeFd, &one, sizeof one);
}

std::int64_t Gateway::now() const {
    if (options.clock) {
        return options.clock();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Gateway::message(const journal::ProgramMessage& text) {
    if (options.onMessage) {
        options.onMessage(text);
    }
}

void Gateway::run() {
    while (!stopping.load()) {
        loopOnce();
    }
    reportRejections(true);
    if (dropping.load()) {
        // Cut beneath libmosquitto, which sends nothing more and closes the socket itself.
        if (socketOpen && mosquitto_socket(mosq) >= 0) {
            ::shutdown(mosquitto_socket(mosq), SHUT_RDWR);
        }
        storeMark(true);
        connected_.store(false);
        return;
    }
    // A silent monitor's offline would be about the site another one publishes.
    if (connected_.load() && role_.load() != Role::Publisher) {
        mosquitto_disconnect(mosq);
    } else if (connected_.load()) {
        offlineMid = publish(base + "/status", "offline", 1, true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (connected_.load() && !offlineAcked && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{mosquitto_socket(mosq), POLLIN, 0};
            if (mosquitto_want_write(mosq)) {
                fd.events |= POLLOUT;
            }
            ::poll(&fd, 1, 50);
            if ((fd.revents & POLLOUT) != 0) {
                mosquitto_loop_write(mosq, 1);
            }
            if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                mosquitto_loop_read(mosq, 1) != MOSQ_ERR_SUCCESS) {
                break;
            }
        }
        mosquitto_disconnect(mosq);
    }
    storeMark(true);
    connected_.store(false);
}

bool Gateway::connectNow() {
    // Only the first attempt gives the address; later ones reuse it.
    const bool attempted = attemptedOnce;
    attemptedOnce = true;
    lastError.clear();
    const int rc = attempted ? mosquitto_reconnect_async(mosq)
                             : mosquitto_connect_async(mosq, options.broker.host.c_str(),
                                                       options.broker.port, options.keepAliveS);
    if (rc == MOSQ_ERR_SUCCESS) {
        socketOpen = true;
        return true;
    }
    // A handshake that fails at once fails inside the connect call, its reason in the log.
    if (rc == MOSQ_ERR_ERRNO) {
        lost(zorvel_system::reason::fromErrno(errno));
    } else {
        lost(lastError.empty() ? libraryErrorReason(rc) : lastError);
    }
    return false;
}

void Gateway::lost(const std::string& reason) {
    const bool was = connected_.exchange(false);
    socketOpen = false;
    nextAttemptMs = now() + backoff.next();
    if (!outageReported) {
        outageReported = true;
        message({was ? message::MqttBrokerUnreachableEventsWait : message::MqttBrokerUnreachable,
                 {options.broker.text(), reason}});
    }
}

void Gateway::loopOnce() {
    if (!socketOpen && now() >= nextAttemptMs) {
        connectNow();
    }
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    const int sock = socketOpen ? mosquitto_socket(mosq) : -1;
    if (sock >= 0) {
        fds[1] = {sock, static_cast<short>(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0)), 0};
        count = 2;
    }
    int timeout = kPollMs;
    if (!socketOpen) {
        timeout = static_cast<int>(std::clamp<std::int64_t>(nextAttemptMs - now(), 0, kPollMs));
    }
    ::poll(fds, count, timeout);
    if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto n = ::read(wakeFd, &value, sizeof value);
    }
    if (count == 2) {
        int rc = MOSQ_ERR_SUCCESS;
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            rc = mosquitto_loop_read(mosq, 1);
        }
        if (rc == MOSQ_ERR_SUCCESS && socketOpen && (fds[1].revents & POLLOUT) != 0) {
            rc = mosquitto_loop_write(mosq, 1);
        }
        if (rc == MOSQ_ERR_SUCCESS && socketOpen) {
            rc = mosquitto_loop_misc(mosq);
        }
        if (rc != MOSQ_ERR_SUCCESS && socketOpen) {
            lost(lastError.empty() ? libraryErrorReason(rc) : lastError);
        }
    }
    if (connected_.load()) {
        work();
    }
}

bool Gateway::openJournal() {
    if (marks && reader) {
        return true;
    }
    try {
        if (!marks) {
            auto opened = std::make_unique<journal::DeliveryMarks>(options.journalPath);
            std::optional<std::int64_t> mark = opened->get(markKey());
            if (!mark) {
                mark = opened->lastEventId();
                opened->set(markKey(), *mark, now());
            }
            acknowledged_.store(*mark);
            storedMark = *mark;
            sentId = *mark;
            marks = std::move(opened);
        }
        reader = std::make_unique<journal::JournalReader>(options.journalPath);
        if (journalReported) {
            journalReported = false;
            message({message::MqttJournalBack, {}});
        }
        return true;
    } catch (const std::exception& e) {
        reader.reset();
        if (!journalReported) {
            journalReported = true;
            message({message::MqttJournalUnreadable, {"journal_read_error"}});
        }
        return false;
    }
}

void Gateway::work() {
    if (resyncPending) {
        resyncPending = false;
        resync();
    }
    while (!monitorInbox.empty()) {
        const std::string payload = std::move(monitorInbox.front());
        monitorInbox.pop_front();
        monitorMessage(payload);
    }
    if (role_.load() == Role::Undecided && probeBack) {
        claimOrYield();
    }
    if (std::exchange(statusOffline, false) && !stopping.load()) {
        if (role_.load() == Role::Publisher) {
            // Another monitor's last will (a silent one that died), not ours: we are here.
            publish(base + "/status", "online", 1, true);
        } else if (role_.load() == Role::Silent) {
            // The publisher went: this one takes the site over.
            claim();
        }
    }
    if (role_.load() != Role::Publisher) {
        commands.clear();
        // The one that publishes the site answers; until this one knows whether it is, a
        // request waits.
        if (role_.load() == Role::Silent) {
            journalRequests.clear();
        }
        return;
    }
    handleCommands();
    // Without a journal there are no events to put first: the states go out regardless.
    bool caughtUp = true;
    if (openJournal()) {
        try {
            answerJournalRequests();
            caughtUp = publishEvents();
        } catch (const std::exception& e) {
            reader.reset();
            if (!journalReported) {
                journalReported = true;
                message({message::MqttJournalUnreadable, {"journal_read_error"}});
            }
        }
    }
    if (statesPending) {
        if (caughtUp) {
            statesPending = false;
            publishStates(true);
        }
    } else {
        publishStates(false);
    }
    if (!statesPending) {
        publishAbsent();
    }
    reportRejections(false);
    storeMark(false);
}

void Gateway::resync() {
    inFlight.clear();
    inFlightIds.clear();
    sentId = acknowledged_.load();
    role_.store(Role::Undecided);
    monitorInbox.clear();
    statusOffline = false;
    ownerRecord.reset();
    siteStatus.reset();
    probeBack = false;
    // Who publishes the site, as the broker holds it; the probe comes back after those.
    const std::string monitor = base + "/monitor";
    const std::string status = base + "/status";
    mosquitto_subscribe(mosq, nullptr, status.c_str(), 1);
    mosquitto_subscribe(mosq, nullptr, monitor.c_str(), 1);
    nlohmann::ordered_json probe = {{"id", instance}, {"probe", true}};
    publish(monitor, probe.dump(), 1, false);
    // What the broker holds of earlier runs: a device it shows present that polling no longer
    // finds is put right (publishAbsent).
    const std::string devices = base + "/device/+";
    mosquitto_subscribe(mosq, nullptr, devices.c_str(), 1);
    if (options.commands) {
        const std::string topic = base + "/command";
        mosquitto_subscribe(mosq, nullptr, topic.c_str(), 1);
    }
    // Read-only, so taken whether or not the site obeys commands.
    const std::string requests = base + "/journal/request";
    mosquitto_subscribe(mosq, nullptr, requests.c_str(), 1);
}

std::string Gateway::claimText() const {
    nlohmann::ordered_json claim = {
        {"id", instance}, {"host", hostName}, {"machine", machine}, {"started_ms", startedMs}};
    // A central console refuses a command to a site that would not obey it, rather than send
    // one that nobody answers.
    claim["commands"] = options.commands;
    return claim.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Gateway::claimOrYield() {
    const nlohmann::json owner =
        ownerRecord ? nlohmann::json::parse(*ownerRecord, nullptr, false) : nlohmann::json();
    // A claim of this machine is that of an earlier run (or of a twin, which the start times
    // settle once both have claimed).
    if (owner.is_object() && owner.value("id", "") != instance &&
        owner.value("machine", "") != machine && siteStatus == std::string("online")) {
        yield(owner);
        return;
    }
    claim();
}

void Gateway::claim() {
    const bool wasSilent = role_.exchange(Role::Publisher) == Role::Silent;
    if (wasSilent) {
        message({message::MqttTakenOver, {options.site}});
    }
    publish(base + "/monitor", claimText(), 1, true);
    publish(base + "/status", "online", 1, true);
    statesPending = true;
}

void Gateway::yield(const nlohmann::json& other) {
    role_.store(Role::Silent);
    statesPending = false;
    if (!silentToldOnce) {
        silentToldOnce = true;
        message({message::MqttSiteTaken, {options.site, quotedText(other.value("host", ""))}});
    }
    nlohmann::ordered_json second = {
        {"id", instance}, {"host", hostName}, {"second", true}, {"started_ms", startedMs}};
    publish(base + "/monitor",
            second.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 1, false);
}

void Gateway::monitorMessage(const std::string& payload) {
    const nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string()) {
        return;
    }
    const std::string id = j["id"];
    if (id == instance) {
        if (j.value("probe", false)) {
            probeBack = true;
        }
        return;
    }
    if (j.value("probe", false)) {
        return;
    }
    const Role role = role_.load();
    if (j.value("second", false)) {
        if (role == Role::Publisher && !otherToldOnce) {
            otherToldOnce = true;
            message({message::MqttSecondMonitor, {options.site, quotedText(j.value("host", ""))}});
        }
        return;
    }
    // A claim.
    if (role == Role::Undecided || role == Role::Silent) {
        ownerRecord = payload;
        return;
    }
    // Both claimed at once: the one that started first keeps the site, and both see it so.
    const std::int64_t otherStart = j.value("started_ms", std::int64_t{0});
    if (otherStart < startedMs || (otherStart == startedMs && id < instance)) {
        yield(j);
    } else {
        publish(base + "/monitor", claimText(), 1, true);
    }
}

bool Gateway::publishEvents() {
    for (;;) {
        // While a backlog drains, the window is refilled a page at a time rather than with a
        // query per acknowledgement.
        const std::size_t room = kWindow - inFlight.size();
        if (!connected_.load() || room < (inFlight.empty() ? 1 : kPage)) {
            return false;
        }
        const std::size_t limit = std::min(room, kPage);
        const std::vector<journal::Entry> page =
            reader->page({}, journal::Order::OldestFirst, sentId, limit);
        for (const journal::Entry& e : page) {
            std::string payload = journal::jsonRecord(e);
            if (!payload.empty() && payload.back() == '\n') {
                payload.pop_back();
            }
            const int mid = publish(base + "/events", payload, 1, false);
            if (mid < 0) {
                return false;
            }
            inFlight[mid] = e.id;
            inFlightIds.insert(e.id);
            sentId = e.id;
        }
        if (page.size() < limit) {
            return true;
        }
    }
}

void Gateway::answerJournalRequests() {
    while (!journalRequests.empty()) {
        const std::optional<JournalRequest> request = parseJournalRequest(journalRequests.front());
        journalRequests.pop_front();
        if (!request) {
            continue;
        }
        const std::int64_t span = request->to - request->from + 1;
        const std::size_t limit =
            static_cast<std::size_t>(std::min<std::int64_t>(span, kMaxJournalAnswer));
        nlohmann::ordered_json events = nlohmann::ordered_json::array();
        std::int64_t last = request->from - 1;
        std::size_t read = 0;
        for (const journal::Entry& e :
             reader->page({}, journal::Order::OldestFirst, request->from - 1, limit)) {
            if (e.id > request->to) {
                break;
            }
            last = e.id;
            ++read;
            // What the journal cannot render as JSON is left out, and the asker says so.
            nlohmann::ordered_json record =
                nlohmann::ordered_json::parse(journal::jsonRecord(e), nullptr, false);
            if (!record.is_discarded()) {
                events.push_back(std::move(record));
            }
        }
        // A full answer short of the end: the asker asks again from after it. A short one is
        // the whole range the journal still holds.
        const bool more = read == kMaxJournalAnswer && last < request->to;
        nlohmann::ordered_json answer;
        answer["from"] = request->from;
        answer["to"] = more ? last : request->to;
        answer["more"] = more;
        answer["events"] = std::move(events);
        publish(request->reply,
                answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 1, false);
    }
}

void Gateway::publishStates(bool all) {
    std::vector<DeviceState> changed;
    std::optional<bool> linkNow;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (all) {
            for (const auto& [address, state] : states) {
                changed.push_back(state);
            }
        } else {
            for (int address : dirty) {
                changed.push_back(states[address]);
            }
        }
        dirty.clear();
        if (all || linkDirty) {
            linkNow = link;
        }
        linkDirty = false;
    }
    if (linkNow) {
        publish(base + "/link", *linkNow ? "connected" : "lost", 1, true);
    }
    for (const DeviceState& state : changed) {
        if (all || discovered.count(state.address) == 0) {
            discovered.insert(state.address);
            for (const Discovery& d : discoveryConfigs(options.site, state.address)) {
                publish(d.topic, d.payload, 1, true);
            }
        }
        publish(base + "/device/" + std::to_string(state.address), stateJson(state), 1, true);
    }
}

void Gateway::publishAbsent() {
    std::vector<std::pair<int, std::string>> gone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = brokerPresent.begin(); it != brokerPresent.end();) {
            const auto known = states.find(it->first);
            if (absent.count(it->first) != 0 && known == states.end()) {
                gone.emplace_back(*it);
                it = brokerPresent.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& [address, retained] : gone) {
        // What it said last stays, as for a device that stops answering while watched.
        nlohmann::ordered_json state = nlohmann::ordered_json::parse(retained, nullptr, false);
        if (!state.is_object()) {
            state = nlohmann::ordered_json::object();
            state["address"] = address;
        }
        const std::int64_t t = now();
        state["present"] = false;
        state["changed_ms"] = t;
        state["changed"] = journal::utcIsoText(t);
        publish(base + "/device/" + std::to_string(address),
                state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 1, true);
    }
}

void Gateway::brokerState(const std::string& topic, const std::string& payload) {
    const std::string address = topic.substr(base.size() + 8);
    if (address.empty() || address.size() > 3 ||
        address.find_first_not_of("0123456789") != std::string::npos) {
        return;
    }
    const int a = std::stoi(address);
    const nlohmann::json state = nlohmann::json::parse(payload, nullptr, false);
    const bool present = state.is_object() && state.value("present", false) == true;
    std::lock_guard<std::mutex> lock(mutex);
    if (present) {
        brokerPresent[a] = payload;
    } else {
        brokerPresent.erase(a);
    }
}

void Gateway::answer(const nlohmann::ordered_json& result) {
    publish(base + "/command/result",
            result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 1, false);
}

void Gateway::rejected(const journal::ProgramMessage& text) {
    const std::int64_t t = now();
    // Its reason ends its arguments, whichever of the two messages it is.
    lastRejection = text.arguments.back();
    if (rejectionWindowMs >= 0 && t - rejectionWindowMs < kRejectionIntervalMs) {
        ++rejectionsHeld;
        return;
    }
    reportRejections(true);
    rejectionWindowMs = t;
    message(text);
}

void Gateway::reportRejections(bool force) {
    if (commandsDropped > 0) {
        rejectionsHeld += commandsDropped;
        commandsDropped = 0;
        lastRejection = kDroppedReason;
        if (rejectionWindowMs < 0) {
            rejectionWindowMs = now();
        }
    }
    if (rejectionsHeld == 0 || (!force && now() - rejectionWindowMs < kRejectionIntervalMs)) {
        return;
    }
    message({message::MqttRejectionsSummed,
             {std::to_string(rejectionsHeld), std::to_string(kRejectionIntervalMs / 1000),
              lastRejection}});
    rejectionsHeld = 0;
    rejectionWindowMs = now();
}

void Gateway::handleCommands() {
    bool clear = false;
    while (!commands.empty()) {
        const Incoming in = std::move(commands.front());
        commands.pop_front();
        nlohmann::ordered_json result;
        if (in.retained) {
            // A retained command would come again at every connection, ours and any other
            // monitor's; it is nobody's command now.
            clear = true;
            const std::string reason = "retained_command";
            refuse(result, reason);
            result["payload"] = in.payload.substr(0, 200);
            rejected({message::MqttCommandRefused, {reason}});
            answer(result);
            continue;
        }
        if (in.size > kMaxCommandBytes) {
            const std::string reason =
                zorvel_system::reason::with("too_long", std::to_string(kMaxCommandBytes));
            refuse(result, reason);
            rejected({message::MqttCommandRefused, {reason}});
            answer(result);
            continue;
        }
        const int highest = options.newProtocol && options.newProtocol() ? 127 : 63;
        auto parsed = parseCommand(in.payload, highest);
        if (auto* rejection = std::get_if<Rejection>(&parsed)) {
            refuse(result, rejection->reason);
            result["payload"] = in.payload.substr(0, 200);
            rejected({message::MqttCommandRefused, {rejection->reason}});
            answer(result);
            continue;
        }
        const Command& command = std::get<Command>(parsed);
        std::string refused =
            options.refuseCommand ? options.refuseCommand(command) : std::string();
        CommandOutcome outcome;
        const bool handedOver = refused.empty() && options.onCommand;
        if (handedOver) {
            outcome = options.onCommand(command);
            if (outcome.kind == CommandOutcome::Kind::Refused) {
                refused = outcome.reason;
            }
        }
        if (!refused.empty()) {
            refuse(result, refused);
            result["command"] = commandText(command);
            rejected({message::MqttCommandFailed, {commandTextWithUser(command), refused}});
        } else {
            result["ok"] = true;
            result["command"] = commandText(command);
            if (outcome.kind == CommandOutcome::Kind::Merged) {
                // The same command still waits for the bus: it goes once, which is what the
                // sender asked for.
                result["merged"] = true;
            } else {
                message({message::MqttCommandReceived, {commandTextWithUser(command)}});
            }
        }
        answer(result);
        if (handedOver && options.onCommandRecorded) {
            options.onCommandRecorded();
        }
    }
    // Every command gets its answer, a dropped one too: a sender that waits for it is told
    // to send again later rather than left guessing.
    for (; dropsUnanswered > 0; --dropsUnanswered) {
        nlohmann::ordered_json result;
        refuse(result, kDroppedReason);
        answer(result);
    }
    if (clear) {
        publish(base + "/command", "", 1, true);
    }
}

void Gateway::storeMark(bool force) {
    const std::int64_t mark = acknowledged_.load();
    if (!marks || mark == storedMark) {
        return;
    }
    const std::int64_t t = now();
    if (!force && t - markStoredAtMs < kMarkIntervalMs) {
        return;
    }
    try {
        marks->set(markKey(), mark, t);
        storedMark = mark;
        markStoredAtMs = t;
    } catch (const std::exception&) {
        // Kept in memory and tried again; a lost mark only means some events go twice.
    }
}

int Gateway::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    int mid = 0;
    const int rc = mosquitto_publish(mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), qos, retain);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

void Gateway::onConnect(mosquitto*, void* self, int rc) {
    auto* g = static_cast<Gateway*>(self);
    if (rc != 0) {
        g->lastError = refusalReason(rc);
        return;
    }
    g->lastError.clear();
    g->connected_.store(true);
    g->backoff.reset();
    if (g->outageReported) {
        g->message({message::MqttBrokerRestored, {g->options.broker.text()}});
    } else if (!g->everConnected) {
        g->message({message::MqttConnected, {g->options.broker.text(), g->options.site}});
    }
    g->everConnected = true;
    g->outageReported = false;
    // Not from here: publishing inside the library's callback takes its locks in the other
    // order than publishing outside it.
    g->resyncPending = true;
}

void Gateway::onDisconnect(mosquitto*, void* self, int rc) {
    auto* g = static_cast<Gateway*>(self);
    if (g->stopping.load()) {
        return;
    }
    if (g->socketOpen) {
        g->lost(g->lastError.empty() ? libraryErrorReason(rc) : g->lastError);
    }
}

void Gateway::onPublish(mosquitto*, void* self, int mid) {
    auto* g = static_cast<Gateway*>(self);
    if (mid == g->offlineMid) {
        g->offlineAcked = true;
    }
    const auto it = g->inFlight.find(mid);
    if (it == g->inFlight.end()) {
        return;
    }
    g->inFlightIds.erase(it->second);
    g->inFlight.erase(it);
    const std::int64_t acknowledged =
        g->inFlightIds.empty() ? g->sentId : *g->inFlightIds.begin() - 1;
    if (acknowledged > g->acknowledged_.load()) {
        g->acknowledged_.store(acknowledged);
    }
}

void Gateway::onMessageIn(mosquitto*, void* self, const mosquitto_message* m) {
    auto* g = static_cast<Gateway*>(self);
    if (m->topic == nullptr || m->payloadlen < 0) {
        return;
    }
    const std::string topic = m->topic;
    const auto size = static_cast<std::size_t>(m->payloadlen);
    const char* bytes = static_cast<const char*>(m->payload);
    // Acted on in work(): publishing from inside the library's callback is avoided.
    if (topic == g->base + "/monitor") {
        if (size <= kMaxCommandBytes && g->monitorInbox.size() < kMaxIncoming) {
            g->monitorInbox.emplace_back(bytes, size);
        }
        return;
    }
    if (topic == g->base + "/status") {
        g->siteStatus = std::string(bytes, std::min<std::size_t>(size, 16));
        g->statusOffline = g->statusOffline || *g->siteStatus == "offline";
        return;
    }
    if (topic.rfind(g->base + "/device/", 0) == 0) {
        // A state is a few hundred bytes; anything far longer is not one of ours.
        g->brokerState(topic, size <= 4 * kMaxCommandBytes ? std::string(bytes, size) : "");
        return;
    }
    if (topic == g->base + "/journal/request") {
        if (size <= kMaxCommandBytes && g->journalRequests.size() < kMaxIncoming) {
            g->journalRequests.emplace_back(bytes, size);
        }
        return;
    }
    // Empty: the retained command being cleared, ours or someone's.
    if (!g->options.commands || topic != g->base + "/command" || size == 0) {
        return;
    }
    if (g->commands.size() >= kMaxIncoming) {
        ++g->commandsDropped;
        ++g->dropsUnanswered;
        return;
    }
    Incoming in;
    in.size = size;
    in.retained = m->retain;
    // Never copied whole: the parser refuses it by its length alone.
    in.payload.assign(bytes, std::min(size, kMaxCommandBytes + 1));
    g->commands.push_back(std::move(in));
}

void Gateway::onLog(mosquitto*, void* self, int level, const char* text) {
    // The library says why a TLS handshake failed only in its log, in OpenSSL's words.
    if (level != MOSQ_LOG_ERR || text == nullptr) {
        return;
    }
    // The first says most: later lines of the same failure are more general.
    std::string& lastError = static_cast<Gateway*>(self)->lastError;
    lastError = tlsLogReason(text, lastError);
}

}  // namespace mqtt_gateway
