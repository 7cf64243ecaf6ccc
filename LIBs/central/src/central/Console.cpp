#include "central/Console.h"

#include <mosquitto.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "central/Payloads.h"
#include "journal/JournalReader.h"
#include "mqtt_gateway/Client.h"
#include "mqtt_gateway/JournalRequest.h"
#include "mqtt_gateway/Options.h"
#include "zorvel_system/MessageId.h"
#include "zorvel_system/Reason.h"
#include "zorvel_system/SystemEvent.h"

namespace central {

namespace {

namespace message = zorvel_system::message;

// Beyond it the network thread stops reading: the broker keeps the rest of a persistent
// session's messages, which is better than holding them here while the front-end is busy.
constexpr std::size_t kInboxHigh = 20000;
// Ids of a site shown but not yet in the journal's file (no journal, or its backlog).
constexpr std::size_t kRecentIds = 4096;
// What arrived together is journaled together, one disk flush for it all: a thousand sites'
// fires one commit each would take the disk's flushes, ten seconds and more here. The batch
// ends when the socket has nothing more waiting, or at these bounds, whichever comes first.
constexpr std::size_t kBatchMost = 2000;
constexpr auto kBatchLongest = std::chrono::milliseconds(50);
// A turn of the front-end stops after this long and asks for another, so that a window paints
// and answers between the parts of a flood (64,000 retained states at a start).
constexpr auto kTurnLongest = std::chrono::milliseconds(40);
constexpr std::size_t kTurnStep = 128;
// Retention and the retry of an unavailable file, without an event to write.
constexpr auto kJournalTickEvery = std::chrono::seconds(1);

const char* const kSubscriptions[] = {
    "kestrava/+/status",  "kestrava/+/link",     "kestrava/+/device/+",       "kestrava/+/events",
    "kestrava/+/monitor", kAcknowledgementTopic, "kestrava/+/command/result",
};

std::int64_t systemNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string runningUser() {
    if (const passwd* p = ::getpwuid(::geteuid()); p != nullptr && p->pw_name != nullptr) {
        return p->pw_name;
    }
    return "?";
}

std::string defaultClientId(const ConsoleOptions& o) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::uint64_t hash = 1469598103934665603ull;
    for (char c : std::string(host) + "|" + (o.journal ? o.journal->path : std::string())) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("kestrava-central-") + text;
}

int rank(alarms::AlarmClass c) {
    return static_cast<int>(c);
}

}  // namespace

class Console::Impl : private mqtt_gateway::ConnectionOwner {
public:
    struct Incoming {
        enum class Kind { Message, Connected, Lost };
        Kind kind;
        std::string topic;
        std::string payload;  // Lost: the reason
        bool retained = false;
        // A device's state, parsed on the network thread; none when it did not parse.
        std::optional<mqtt_gateway::DeviceState> state;
        // A site's event, parsed and given to the journal on the network thread.
        std::optional<journal::Entry> event;
        std::optional<journal::Journal::Outcome> outcome;
        // A site's answer to a request for its journal, its events given to the journal on the
        // network thread as a live event is; one outcome per event.
        std::optional<JournalAnswer> answer;
        std::string answerSite;
        std::vector<std::optional<journal::Journal::Outcome>> answerOutcomes;
    };
    struct Outgoing {
        std::string topic;
        std::string payload;
    };

    Impl(ConsoleOptions o, ConsoleObserver& observer)
        : options(std::move(o)),
          observer(observer),
          client(mqtt_gateway::makeClientOptions(options.broker.url, options.broker.user,
                                                 options.broker.passwordFile, options.broker.caFile,
                                                 std::nullopt)),
          clientId(options.clientId.empty() ? defaultClientId(options) : options.clientId),
          user(options.user.empty() ? runningUser() : options.user),
          replyPrefix(replyTopicPrefix(clientId)),
          connection(std::make_unique<mqtt_gateway::Connection>(
              clientId, false, client, static_cast<ConnectionOwner&>(*this))),
          mosq(connection->handle()) {}

    ~Impl() {
        stop();
        // Before the members its callbacks reach.
        connection.reset();
    }

    // --- The network thread -------------------------------------------------------------

    void start() {
        if (thread.joinable()) {
            return;
        }
        if (options.journal && !journal) {
            journal = std::make_unique<journal::Journal>(*options.journal);
            journal->open();
            // Where each site's ids take up again: an id beyond the next is a gap. A file that
            // cannot be read yet starts every site anew, as a first start does.
            try {
                journal::JournalReader reader(options.journal->path);
                lastLive = reader.lastSiteEventIds();
                gapsLeftOpen = openGaps(reader);
            } catch (const std::exception&) {
                lastLive.clear();
                gapsLeftOpen.clear();
            }
        }
        connection->clearStop();
        thread = std::thread([this] { run(); });
    }

    void stop() {
        if (!thread.joinable()) {
            return;
        }
        connection->requestStop();
        thread.join();
    }

    std::int64_t now() const override { return options.clock ? options.clock() : systemNow(); }

    void run() {
        while (!connection->stopRequested()) {
            loopOnce();
        }
        // Acknowledged to the broker already: into the file before the thread ends.
        recordStaged();
        if (connection->connected()) {
            // What the operator did last (an acknowledgement, a reset) still goes out.
            flushOutbox();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (mosquitto_want_write(mosq) && std::chrono::steady_clock::now() < deadline) {
                if (mosquitto_loop_write(mosq, 1) != MOSQ_ERR_SUCCESS) {
                    break;
                }
            }
            mosquitto_disconnect(mosq);
        }
        connection->closed();
    }

    void loopOnce() {
        connection->turn();
        const auto now = std::chrono::steady_clock::now();
        if (!staged.empty() && (staged.size() >= kBatchMost || now - stagedSince >= kBatchLongest ||
                                !connection->readable())) {
            recordStaged();
        }
        if (journal && now >= nextJournalTick) {
            nextJournalTick = now + kJournalTickEvery;
            journal->tick();
        }
        if (connection->connected()) {
            if (subscribePending) {
                subscribePending = false;
                for (const char* topic : kSubscriptions) {
                    mosquitto_subscribe(mosq, nullptr, topic, 1);
                }
                const std::string replies = replyPrefix + "+";
                mosquitto_subscribe(mosq, nullptr, replies.c_str(), 1);
            }
            flushOutbox();
        }
    }

    void flushOutbox() {
        std::deque<Outgoing> out;
        {
            std::lock_guard<std::mutex> lock(mutex);
            out.swap(outbox);
        }
        for (const Outgoing& o : out) {
            mosquitto_publish(mosq, nullptr, o.topic.c_str(), static_cast<int>(o.payload.size()),
                              o.payload.data(), 1, false);
        }
    }

    // Beyond kInboxHigh the broker keeps the rest until the front-end has caught up.
    bool holdReading() override {
        std::lock_guard<std::mutex> lock(mutex);
        return inbox.size() + staged.size() >= kInboxHigh;
    }

    void connectionLost(const std::string& reason, bool) override {
        Incoming in;
        in.kind = Incoming::Kind::Lost;
        in.payload = reason;
        stage(std::move(in));
    }

    // Everything goes through the batch, in arrival order, so that nothing overtakes an event
    // still on its way to the journal.
    void stage(Incoming in) {
        if (staged.empty()) {
            stagedSince = std::chrono::steady_clock::now();
        }
        staged.push_back(std::move(in));
    }

    // Journals the batch's events in one commit, then hands the batch to the front-end. The
    // broker has been told each was received (Debian's libmosquitto 2.0 acknowledges before
    // the callback), so from then on only this console holds them: a kill before this commit
    // loses them here, and the gap they leave is fetched from the site at its next event.
    void recordStaged() {
        if (staged.empty()) {
            return;
        }
        if (journal) {
            std::vector<journal::Entry*> entries;
            for (Incoming& in : staged) {
                if (in.event) {
                    entries.push_back(&*in.event);
                }
                if (in.answer) {
                    for (journal::Entry& e : in.answer->events) {
                        entries.push_back(&e);
                    }
                }
            }
            if (!entries.empty()) {
                const std::vector<journal::Journal::Outcome> outcomes =
                    journal->recordOnce(entries);
                std::size_t next = 0;
                for (Incoming& in : staged) {
                    if (in.event) {
                        in.outcome = outcomes[next++];
                    }
                    if (in.answer) {
                        for (std::size_t i = 0; i < in.answer->events.size(); ++i) {
                            in.answerOutcomes.push_back(outcomes[next++]);
                        }
                    }
                }
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (Incoming& in : staged) {
                inbox.push_back(std::move(in));
            }
        }
        staged.clear();
        observer.wake();
    }

    void send(std::string topic, std::string payload) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            outbox.push_back({std::move(topic), std::move(payload)});
        }
        connection->wake();
    }

    void connectionMade() override {
        // Not from inside the library's callback.
        subscribePending = true;
        Incoming in;
        in.kind = Incoming::Kind::Connected;
        stage(std::move(in));
    }

    void received(const mosquitto_message& m) override {
        if (m.topic == nullptr || m.payloadlen < 0) {
            return;
        }
        Incoming in;
        in.kind = Incoming::Kind::Message;
        in.topic = m.topic;
        in.retained = m.retain;
        const auto size = static_cast<std::size_t>(m.payloadlen);
        if (const std::optional<std::string> site = replySite(replyPrefix, in.topic)) {
            in.answerSite = *site;
            if (size <= kMaxAnswerPayload) {
                in.answer = parseJournalAnswer(
                    *site, std::string(static_cast<const char*>(m.payload), size));
            }
            stage(std::move(in));
            return;
        }
        // Never copied whole: the parser refuses it by its length alone.
        in.payload.assign(static_cast<const char*>(m.payload), std::min(size, kMaxPayload + 1));
        // Parsed here, off the front-end's thread: a start brings every site's retained states
        // at once, 64,000 of them at a thousand sites.
        const std::optional<SiteTopic> t = parseSiteTopic(in.topic);
        if (t && t->kind == SiteTopic::Kind::Event) {
            in.event = parseEvent(t->site, in.payload);
        } else if (t && t->kind == SiteTopic::Kind::Device && !in.payload.empty() &&
                   in.payload.size() <= kMaxPayload) {
            in.state = mqtt_gateway::parseStateJson(in.payload);
        }
        stage(std::move(in));
    }

    // --- The front-end's thread ---------------------------------------------------------

    // A range of a site's ids that did not come, until the site has answered for all of it.
    struct Gap {
        std::int64_t from;
        std::int64_t to;
        std::int64_t next;  // the first not yet asked for again
        std::set<std::int64_t> held;
    };

    struct SiteData {
        Site site;
        std::vector<Gap> gaps;
        // Per device address, the site's id of the last of its events the alarms followed: an
        // event fetched late moves them only when nothing later of that device has.
        std::map<int, std::int64_t> deviceLast;
        alarms::ActiveAlarms alarms;
        std::optional<alarms::ActiveAlarm> silence;
        bool silent = false;
        std::set<std::int64_t> recent;
    };

    void tick() {
        const auto deadline = std::chrono::steady_clock::now() + kTurnLongest;
        bool wasFull = false;
        bool more = false;
        do {
            std::deque<Incoming> step;
            {
                std::lock_guard<std::mutex> lock(mutex);
                wasFull = wasFull || inbox.size() >= kInboxHigh;
                const std::size_t n = std::min(inbox.size(), kTurnStep);
                step.insert(step.end(), std::make_move_iterator(inbox.begin()),
                            std::make_move_iterator(inbox.begin() + static_cast<long>(n)));
                inbox.erase(inbox.begin(), inbox.begin() + static_cast<long>(n));
                more = !inbox.empty();
            }
            for (Incoming& in : step) {
                switch (in.kind) {
                    case Incoming::Kind::Connected:
                        brokerConnected();
                        break;
                    case Incoming::Kind::Lost:
                        brokerLost(in.payload);
                        break;
                    case Incoming::Kind::Message:
                        apply(in);
                        break;
                }
            }
        } while (more && std::chrono::steady_clock::now() < deadline);
        if (more) {
            observer.wake();
        }
        if (wasFull) {
            connection->wake();
        }
    }

    void setBrokerState(BrokerState s) {
        if (state != s) {
            state = s;
            observer.brokerStateChanged(s);
        }
    }

    void brokerConnected() {
        setBrokerState(BrokerState::Connected);
        // A request sent into a connection that then failed may not have gone.
        for (auto& [name, d] : sites) {
            askAgain(*d);
        }
        for (const auto& [name, gaps] : gapsLeftOpen) {
            for (const Gap& gap : gaps) {
                request(name, gap);
            }
        }
        if (outageReported) {
            outageReported = false;
            journal::Entry row = programEntry("", journal::kind::Reconnect,
                                              message::CentralBrokerBack, {client.broker.text()});
            write(row);
            if (ownAlarm) {
                ownAlarm->active = false;
                if (ownAlarm->acknowledged) {
                    ownAlarm.reset();
                }
                observer.alarmsChanged();
            }
        }
    }

    void brokerLost(const std::string& reason) {
        setBrokerState(BrokerState::Unreachable);
        if (outageReported) {
            return;
        }
        outageReported = true;
        journal::Entry row =
            programEntry("", journal::kind::Disconnect, message::CentralBrokerUnreachable,
                         {client.broker.text(), reason});
        write(row);
        ownAlarm = faultAlarm(row);
        observer.alarmsChanged();
    }

    alarms::ActiveAlarm faultAlarm(const journal::Entry& row) const {
        alarms::ActiveAlarm a;
        a.address = alarms::kNoAddress;
        a.what = alarms::What::Converter;
        a.alarmClass = alarms::AlarmClass::Fault;
        a.sinceMs = row.timeMs;
        a.text = row.text;
        a.event = row;
        return a;
    }

    journal::Entry programEntry(const std::string& site, const char* kind, const char* id,
                                std::vector<std::string> arguments) const {
        journal::Entry e;
        e.timeMs = now();
        e.kind = kind;
        e.site = site;
        e.message = id;
        e.arguments = std::move(arguments);
        e.text = journal::renderProgramMessage(e.message, e.arguments, journal::Language::Russian)
                     .value_or(e.message);
        e.line = zorvel_system::SystemEvent(static_cast<std::time_t>(e.timeMs / 1000), e.text)
                     .toString();
        return e;
    }

    // The console's own row.
    void write(journal::Entry& e) {
        if (journal) {
            journal->record(e);
        }
        observer.recorded(e);
    }

    SiteData& siteData(const std::string& name) {
        auto& slot = sites[name];
        if (!slot) {
            slot = std::make_unique<SiteData>();
            slot->site.name = name;
            if (const auto open = gapsLeftOpen.find(name); open != gapsLeftOpen.end()) {
                slot->gaps = std::move(open->second);
                gapsLeftOpen.erase(open);
            }
        }
        return *slot;
    }

    void apply(Incoming& in) {
        const std::string& topic = in.topic;
        const std::string& payload = in.payload;
        if (topic == kAcknowledgementTopic) {
            remoteAcknowledgement(payload);
            return;
        }
        if (!in.answerSite.empty()) {
            if (!in.answer) {
                ++malformed;
                return;
            }
            applyAnswer(siteData(in.answerSite), in);
            return;
        }
        const std::optional<SiteTopic> t = parseSiteTopic(topic);
        if (!t || payload.size() > kMaxPayload) {
            ++malformed;
            return;
        }
        switch (t->kind) {
            case SiteTopic::Kind::Status: {
                // Empty: the retained status cleared by hand; the site is gone from the broker.
                if (payload != "online" && payload != "offline") {
                    ++malformed;
                    return;
                }
                SiteData& d = siteData(t->site);
                const bool back = !d.site.online && payload == "online";
                d.site.online = payload == "online";
                judgeSilence(d);
                if (back) {
                    // A request the site was not there to read.
                    askAgain(d);
                }
                changed(d);
                return;
            }
            case SiteTopic::Kind::Link: {
                if (payload != "connected" && payload != "lost") {
                    ++malformed;
                    return;
                }
                SiteData& d = siteData(t->site);
                d.site.linkConnected = payload == "connected";
                judgeSilence(d);
                changed(d);
                return;
            }
            case SiteTopic::Kind::Monitor: {
                const std::optional<bool> commands = commandsOfClaim(payload);
                if (!commands) {
                    ++malformed;
                    return;
                }
                SiteData& d = siteData(t->site);
                d.site.takesCommands = *commands;
                changed(d);
                return;
            }
            case SiteTopic::Kind::Device: {
                SiteData& d = siteData(t->site);
                if (payload.empty()) {
                    d.site.devices.erase(t->address);
                } else {
                    if (!in.state || in.state->address != t->address) {
                        ++malformed;
                        return;
                    }
                    d.site.devices[t->address] = std::move(*in.state);
                }
                changed(d);
                return;
            }
            case SiteTopic::Kind::Event: {
                if (!in.event) {
                    ++malformed;
                    return;
                }
                recordEvent(siteData(t->site), *in.event, in.outcome);
                return;
            }
            case SiteTopic::Kind::CommandResult: {
                std::optional<CommandResult> r = parseCommandResult(t->site, payload);
                if (!r) {
                    ++malformed;
                    return;
                }
                observer.commandResult(*r);
                return;
            }
        }
    }

    void recordEvent(SiteData& d, journal::Entry& e,
                     std::optional<journal::Journal::Outcome> recorded) {
        const std::int64_t id = *e.siteEventId;
        if (recorded) {
            const journal::Journal::Outcome outcome = *recorded;
            if (outcome == journal::Journal::Outcome::AlreadyThere) {
                return;
            }
            // Shown now, written when the file is back: once only, however often it comes.
            if (outcome == journal::Journal::Outcome::Waiting && !remember(d, id)) {
                return;
            }
        } else if (!remember(d, id)) {
            return;
        }
        // Ids grow by one per event of the site's journal, and every one is published: a step
        // of more is what the broker did not bring (its queue was full, or the console's
        // session expired), or what a kill took between the library's acknowledgement and the
        // journal. A lower id is a site whose journal started anew, not a gap.
        const auto last = lastLive.find(d.site.name);
        if (last != lastLive.end() && id > last->second + 1) {
            missed(d, last->second + 1, id - 1);
        }
        if (last != lastLive.end() && id <= last->second) {
            d.deviceLast.clear();
        }
        lastLive[d.site.name] = id;
        const bool alarmsChanged = d.alarms.apply(e);
        if (e.address) {
            d.deviceLast[*e.address] = id;
        }
        d.site.lastEventMs = std::max(d.site.lastEventMs, e.timeMs);
        d.site.lastEventId = std::max(d.site.lastEventId, id);
        observer.recorded(e);
        changed(d);
        if (alarmsChanged) {
            observer.alarmsChanged();
        }
    }

    void missed(SiteData& d, std::int64_t from, std::int64_t to) {
        journal::Entry row =
            programEntry(d.site.name, journal::kind::System, message::CentralEventsMissed,
                         {d.site.name, std::to_string(from), std::to_string(to)});
        write(row);
        d.gaps.push_back({from, to, from, {}});
        request(d.site.name, d.gaps.back());
    }

    void request(const std::string& site, const Gap& gap) {
        nlohmann::ordered_json r;
        r["from"] = gap.next;
        r["to"] = gap.to;
        r["reply"] = replyPrefix + site;
        send("kestrava/" + site + "/journal/request", r.dump());
    }

    void askAgain(const SiteData& d) {
        for (const Gap& gap : d.gaps) {
            request(d.site.name, gap);
        }
    }

    // The gaps an earlier run of this console reported and did not see filled: a "пропущены"
    // row with no row after it that its events came, or that the site no longer held them.
    static std::map<std::string, std::vector<Gap>> openGaps(journal::JournalReader& reader) {
        std::map<std::string, std::vector<Gap>> open;
        journal::Filter system;
        system.kinds = {journal::kind::System};
        reader.forEach(system, journal::Order::OldestFirst, [&](const journal::Entry& e) {
            if (e.site.empty() || e.arguments.size() != 3) {
                return true;
            }
            std::int64_t from = 0;
            std::int64_t to = 0;
            try {
                from = std::stoll(e.arguments[1]);
                to = std::stoll(e.arguments[2]);
            } catch (const std::exception&) {
                return true;
            }
            std::vector<Gap>& gaps = open[e.site];
            if (e.message == message::CentralEventsMissed) {
                gaps.push_back({from, to, from, {}});
            } else if (e.message == message::CentralEventsRecovered ||
                       e.message == message::CentralEventsUnavailable) {
                const auto filled = std::find_if(gaps.begin(), gaps.end(), [&](const Gap& g) {
                    return g.from <= from && to <= g.to;
                });
                if (filled != gaps.end()) {
                    gaps.erase(filled);
                }
            }
            return true;
        });
        for (auto it = open.begin(); it != open.end();) {
            it = it->second.empty() ? open.erase(it) : std::next(it);
        }
        return open;
    }

    // Fetched events are recorded and shown, in their place by the site's id. They move a
    // device's alarms only where nothing later of that device has come: a fire the broker
    // dropped that is still on is listed, one that has ended since is not raised again, and
    // the converter's and the bus's faults stay as the later events set them.
    void applyAnswer(SiteData& d, Incoming& in) {
        const JournalAnswer& a = *in.answer;
        const auto gap = std::find_if(d.gaps.begin(), d.gaps.end(), [&](const Gap& g) {
            return g.next == a.from && a.to <= g.to;
        });
        bool alarmsChanged = false;
        for (std::size_t i = 0; i < a.events.size(); ++i) {
            journal::Entry e = a.events[i];
            const std::int64_t id = *e.siteEventId;
            bool isNew = true;
            if (i < in.answerOutcomes.size() && in.answerOutcomes[i]) {
                const auto outcome = *in.answerOutcomes[i];
                isNew = outcome == journal::Journal::Outcome::Written ||
                        (outcome == journal::Journal::Outcome::Waiting && remember(d, id));
            } else {
                isNew = remember(d, id);
            }
            if (gap != d.gaps.end()) {
                gap->held.insert(id);
            }
            if (isNew) {
                observer.recorded(e);
                alarmsChanged = followLate(d, e) || alarmsChanged;
            }
        }
        if (alarmsChanged) {
            changed(d);
            observer.alarmsChanged();
        }
        if (gap == d.gaps.end()) {
            return;  // an answer repeated, or to another console's request
        }
        if (a.more) {
            gap->next = a.to + 1;
            request(d.site.name, *gap);
            return;
        }
        // From the ids held, never by walking the range: a site's id is outside input, and a
        // range of billions would hold the console up.
        std::int64_t firstMissing = gap->from;
        for (const std::int64_t id : gap->held) {
            if (id != firstMissing) {
                break;
            }
            ++firstMissing;
        }
        std::int64_t lastMissing = gap->to;
        for (auto it = gap->held.rbegin(); it != gap->held.rend() && *it == lastMissing; ++it) {
            --lastMissing;
        }
        const std::string site = d.site.name;
        journal::Entry row =
            firstMissing > gap->to
                ? programEntry(site, journal::kind::System, message::CentralEventsRecovered,
                               {site, std::to_string(gap->from), std::to_string(gap->to)})
                : programEntry(site, journal::kind::System, message::CentralEventsUnavailable,
                               {site, std::to_string(firstMissing), std::to_string(lastMissing)});
        d.gaps.erase(gap);
        write(row);
    }

    static bool followLate(SiteData& d, const journal::Entry& e) {
        if (!e.address) {
            return false;
        }
        const auto last = d.deviceLast.find(*e.address);
        if (last != d.deviceLast.end() && last->second >= *e.siteEventId) {
            return false;
        }
        d.deviceLast[*e.address] = *e.siteEventId;
        return d.alarms.applyLate(e);
    }

    static bool remember(SiteData& d, std::int64_t id) {
        if (!d.recent.insert(id).second) {
            return false;
        }
        if (d.recent.size() > kRecentIds) {
            d.recent.erase(d.recent.begin());
        }
        return true;
    }

    void judgeSilence(SiteData& d) {
        const bool silentNow = !d.site.online || d.site.linkConnected == false;
        if (silentNow == d.silent) {
            return;
        }
        d.silent = silentNow;
        if (silentNow) {
            journal::Entry row = programEntry(d.site.name, journal::kind::Disconnect,
                                              message::CentralSiteSilent, {d.site.name});
            write(row);
            d.silence = faultAlarm(row);
        } else {
            journal::Entry row = programEntry(d.site.name, journal::kind::Reconnect,
                                              message::CentralSiteBack, {d.site.name});
            write(row);
            if (d.silence) {
                d.silence->active = false;
                if (d.silence->acknowledged) {
                    d.silence.reset();
                }
            }
        }
        observer.alarmsChanged();
    }

    void changed(SiteData& d) {
        Site& s = d.site;
        s.devicesPresent = static_cast<int>(
            std::count_if(s.devices.begin(), s.devices.end(),
                          [](const auto& device) { return device.second.present; }));
        s.worstActive = d.alarms.worstActive();
        if (d.silence && d.silence->active &&
            rank(s.worstActive) < rank(alarms::AlarmClass::Fault)) {
            s.worstActive = alarms::AlarmClass::Fault;
        }
        s.unacknowledged =
            d.alarms.unacknowledgedCount() + (d.silence && !d.silence->acknowledged ? 1 : 0);
        observer.siteChanged(s);
    }

    void acknowledge() {
        int count = 0;
        nlohmann::ordered_json upTo = nlohmann::ordered_json::object();
        nlohmann::ordered_json silent = nlohmann::ordered_json::array();
        for (auto& [name, d] : sites) {
            count += static_cast<int>(d->alarms.acknowledge().size());
            if (d->silence && !d->silence->acknowledged) {
                ++count;
                silent.push_back(name);
                d->silence->acknowledged = true;
            }
            if (d->silence && !d->silence->active) {
                d->silence.reset();
            }
            upTo[name] = d->site.lastEventId;
            changed(*d);
        }
        if (ownAlarm) {
            count += ownAlarm->acknowledged ? 0 : 1;
            ownAlarm->acknowledged = true;
            if (!ownAlarm->active) {
                ownAlarm.reset();
            }
        }
        journal::Entry row = alarms::acknowledgementEntry(now(), user, count);
        write(row);
        nlohmann::ordered_json ack;
        ack["console"] = clientId;
        ack["user"] = user;
        ack["time_ms"] = row.timeMs;
        ack["sites"] = upTo;
        ack["silent"] = silent;
        send(kAcknowledgementTopic,
             ack.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        for (auto& [name, d] : sites) {
            if (d->site.takesCommands && d->site.online) {
                nlohmann::ordered_json command = {{"command", "ack"}, {"user", user}};
                send("kestrava/" + name + "/command",
                     command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            }
        }
        observer.alarmsChanged();
    }

    void remoteAcknowledgement(const std::string& payload) {
        const std::optional<Acknowledgement> ack = parseAcknowledgement(payload);
        if (!ack) {
            ++malformed;
            return;
        }
        if (ack->console == clientId) {
            return;
        }
        int count = 0;
        for (const auto& [name, upTo] : ack->upTo) {
            const auto it = sites.find(name);
            if (it == sites.end()) {
                continue;
            }
            SiteData& d = *it->second;
            // Exactly what the other console saw: an alarm raised by a later event of the
            // site stays unacknowledged here, as it is there.
            std::vector<journal::Entry> later;
            for (const alarms::ActiveAlarm& a : d.alarms.entries()) {
                if (!a.acknowledged && a.event.siteEventId && *a.event.siteEventId > upTo) {
                    later.push_back(a.event);
                }
            }
            std::sort(later.begin(), later.end(),
                      [](const auto& a, const auto& b) { return *a.siteEventId < *b.siteEventId; });
            count += static_cast<int>(d.alarms.acknowledge().size() - later.size());
            for (const journal::Entry& e : later) {
                d.alarms.apply(e);
            }
            changed(d);
        }
        for (const std::string& name : ack->silent) {
            const auto it = sites.find(name);
            if (it == sites.end() || !it->second->silence || it->second->silence->acknowledged) {
                continue;
            }
            SiteData& d = *it->second;
            ++count;
            d.silence->acknowledged = true;
            if (!d.silence->active) {
                d.silence.reset();
            }
            changed(d);
        }
        journal::Entry row = alarms::acknowledgementEntry(now(), ack->user, count);
        write(row);
        observer.alarmsChanged();
    }

    void reset(const std::string& name, std::optional<int> address) {
        mqtt_gateway::Command command;
        command.kind =
            address ? mqtt_gateway::Command::Kind::Reset : mqtt_gateway::Command::Kind::ResetAll;
        command.address = address.value_or(-1);
        CommandResult result;
        result.site = name;
        result.command = mqtt_gateway::commandText(command);
        const auto it = sites.find(name);
        std::string refused;
        if (it == sites.end() || !it->second->site.takesCommands) {
            refused = "takes_no_commands";
        } else if (state != BrokerState::Connected) {
            refused = "broker_not_connected";
        }
        if (!refused.empty()) {
            result.code = refused;
            result.reason =
                journal::renderReason(refused, journal::Language::Russian).value_or(refused);
            observer.commandResult(result);
            return;
        }
        nlohmann::ordered_json payload;
        payload["command"] = "reset";
        if (address) {
            payload["address"] = *address;
        } else {
            payload["address"] = "all";
        }
        payload["user"] = user;
        send("kestrava/" + name + "/command",
             payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        journal::Entry row = programEntry(name, journal::kind::System, message::CentralResetSent,
                                          {name, result.command, user});
        row.address = address;
        write(row);
    }

    std::vector<Site> siteList() const {
        std::vector<Site> list;
        for (const auto& [name, d] : sites) {
            list.push_back(d->site);
        }
        std::stable_sort(list.begin(), list.end(), [](const Site& a, const Site& b) {
            return rank(a.worstActive) > rank(b.worstActive);
        });
        return list;
    }

    std::vector<SiteAlarm> alarmList() const {
        std::vector<SiteAlarm> list;
        if (ownAlarm) {
            list.push_back({"", *ownAlarm});
        }
        for (const auto& [name, d] : sites) {
            if (d->silence) {
                list.push_back({name, *d->silence});
            }
            for (const alarms::ActiveAlarm& a : d->alarms.entries()) {
                list.push_back({name, a});
            }
        }
        std::stable_sort(list.begin(), list.end(), [](const SiteAlarm& a, const SiteAlarm& b) {
            if (a.alarm.alarmClass != b.alarm.alarmClass) {
                return rank(a.alarm.alarmClass) > rank(b.alarm.alarmClass);
            }
            return a.alarm.sinceMs < b.alarm.sinceMs;
        });
        return list;
    }

    ConsoleOptions options;
    ConsoleObserver& observer;
    const mqtt_gateway::ClientOptions client;
    const std::string clientId;
    const std::string user;
    const std::string replyPrefix;

    // The network thread's.
    std::unique_ptr<mqtt_gateway::Connection> connection;
    mosquitto* const mosq;  // the connection's, for what the console sends
    std::thread thread;
    bool subscribePending = false;
    std::vector<Incoming> staged;
    std::chrono::steady_clock::time_point stagedSince;
    std::chrono::steady_clock::time_point nextJournalTick;

    std::mutex mutex;
    std::deque<Incoming> inbox;
    std::deque<Outgoing> outbox;

    // The front-end's.
    std::unique_ptr<journal::Journal> journal;
    std::map<std::string, std::unique_ptr<SiteData>> sites;
    // Per site, the id of the last of its events to come on its events topic and be new here.
    std::map<std::string, std::int64_t> lastLive;
    // Gaps of sites not seen yet in this run, as the journal left them (openGaps()).
    std::map<std::string, std::vector<Gap>> gapsLeftOpen;
    std::optional<alarms::ActiveAlarm> ownAlarm;
    BrokerState state = BrokerState::Connecting;
    bool outageReported = false;
    std::uint64_t malformed = 0;
};

Console::Console(ConsoleOptions options, ConsoleObserver& observer)
    : impl(std::make_unique<Impl>(std::move(options), observer)) {}

Console::~Console() = default;

void Console::start() {
    impl->start();
}

void Console::stop() {
    impl->stop();
}

void Console::tick() {
    impl->tick();
}

BrokerState Console::brokerState() const {
    return impl->state;
}

std::vector<Site> Console::sites() const {
    return impl->siteList();
}

std::optional<Site> Console::site(const std::string& name) const {
    const auto it = impl->sites.find(name);
    if (it == impl->sites.end()) {
        return std::nullopt;
    }
    return it->second->site;
}

std::vector<SiteAlarm> Console::alarms() const {
    return impl->alarmList();
}

void Console::acknowledge() {
    impl->acknowledge();
}

void Console::reset(const std::string& site, std::optional<int> address) {
    impl->reset(site, address);
}

journal::Journal* Console::journal() {
    return impl->journal.get();
}

std::uint64_t Console::malformed() const {
    return impl->malformed;
}

const std::string& Console::clientId() const {
    return impl->clientId;
}

}  // namespace central
