#include "SitePlayer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "journal/FanOutListener.h"
#include "journal/Journal.h"
#include "journal/JournalListener.h"
#include "mqtt_gateway/Gateway.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/StateChangeInfo.h"
#include "zorvel_system/States.h"
#include "zorvel_system/SystemControl.h"
#include "zorvel_system/SystemEvent.h"

namespace central_evidence {

namespace {

constexpr int kNorm = static_cast<int>(zorvel_system::LoopState::Norm);
constexpr int kLineNorm = static_cast<int>(zorvel_system::LineState::Norm);
constexpr int kFire = static_cast<int>(zorvel_system::LoopState::Fire);
// The device whose first loop a fire command sets.
constexpr int kFireAddress = 1;
constexpr auto kKillWait = std::chrono::seconds(2);
// Starting a site is mostly waiting for the disk to make its journal: more at once than cores.
constexpr unsigned kStarters = 8;
constexpr std::size_t kOnTheirWay = 32;

}  // namespace

struct SitePlayer::BrokerCommand {
    std::string site;
    mqtt_gateway::Command command;
};

struct SitePlayer::Site {
    std::string name;
    std::string journalPath;
    // Stands for the control's mutex: the model, the listeners and the parts below.
    std::mutex mutex;
    bool alive = false;
    bool returning = false;
    std::vector<Wanted> wanted;
    std::unique_ptr<journal::Journal> journal;
    std::unique_ptr<zorvel_system::SystemControl> control;
    std::unique_ptr<journal::JournalListener> recorder;
    std::unique_ptr<mqtt_gateway::Gateway> gateway;
    std::unique_ptr<journal::FanOutListener> fanOut;
    std::atomic<std::int64_t> lastId{0};
    // Commands the gateway took, until it has journaled their receipt.
    std::mutex commandMutex;
    std::vector<mqtt_gateway::Command> taken;
};

SitePlayer::SitePlayer(mqtt_gateway::GatewayOptions base, PlayerSettings settings, std::FILE* out,
                       std::FILE* status)
    : base(std::move(base)),
      settings(std::move(settings)),
      out(out),
      status(status),
      random(this->settings.sequence) {
    for (int i = 0; i < this->settings.sites; ++i) {
        auto site = std::make_unique<Site>();
        site->name = siteName(i);
        site->journalPath = this->settings.journalDir + "/" + site->name + ".db";
        site->wanted.assign(static_cast<std::size_t>(this->settings.devices),
                            Wanted{kNorm, kNorm, kLineNorm, kLineNorm});
        sites.push_back(std::move(site));
    }
}

SitePlayer::~SitePlayer() {
    stop();
}

std::string SitePlayer::siteName(int index) const {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", index + 1);
    return settings.prefix + number;
}

void SitePlayer::say(const std::string& line) {
    std::lock_guard<std::mutex> lock(statusMutex);
    std::fprintf(status, "kestrava-sites: %s\n", line.c_str());
    std::fflush(status);
}

void SitePlayer::written(Site& site, std::int64_t id, std::int64_t timeMs, const std::string& kind,
                         const std::optional<int>& address) {
    // Without an id the row waits in the journal's backlog; the gateway sends it once it is
    // written, and so does this line (the journal says so on the status lines meanwhile).
    if (id <= 0) {
        return;
    }
    nlohmann::ordered_json line = {{"site", site.name},
                                   {"site_event_id", id},
                                   {"time_ms", timeMs},
                                   {"kind", kind},
                                   {"address", address ? nlohmann::json(*address) : nullptr}};
    const std::string text = line.dump() + "\n";
    {
        std::lock_guard<std::mutex> lock(outMutex);
        std::fputs(text.c_str(), out);
        std::fflush(out);
    }
    std::int64_t last = site.lastId.load();
    while (id > last && !site.lastId.compare_exchange_weak(last, id)) {
    }
}

void SitePlayer::report(Site& site, const journal::ProgramMessage& m) {
    // As a monitor does: the gateway's and the journal's words are events of the site, journaled
    // and published like the others (a command's receipt among them, before what it does).
    zorvel_system::SystemEvent event(journal::programMessageText(m, journal::Language::Russian));
    event.setMessage(m.id, m.arguments);
    say(site.name + ": " + event.text());
    // None yet while the journal opens: that word is said, not journaled.
    if (site.fanOut) {
        site.fanOut->onSystemMessage(event);
    }
}

void SitePlayer::startSite(Site& site) {
    journal::JournalOptions options;
    options.path = site.journalPath;
    options.session.program = "kestrava-sites";
    options.session.host = site.name;
    Site* s = &site;
    options.onMessage = [this, s](const journal::ProgramMessage& m) { report(*s, m); };
    site.journal = std::make_unique<journal::Journal>(options);
    site.journal->open();
    site.control = std::make_unique<zorvel_system::SystemControl>();
    site.control->setNewProtocol(true);
    site.recorder = std::make_unique<journal::JournalListener>(
        *site.journal,
        [this, s](const journal::Entry& e) { written(*s, e.id, e.timeMs, e.kind, e.address); });

    mqtt_gateway::GatewayOptions gatewayOptions = base;
    gatewayOptions.site = site.name;
    gatewayOptions.journalPath = site.journalPath;
    zorvel_system::SystemControl* control = site.control.get();
    gatewayOptions.readDevice = [control](int address) { return control->device(address); };
    gatewayOptions.newProtocol = [] { return true; };
    gatewayOptions.onMessage = options.onMessage;
    gatewayOptions.onCommand = [s](const mqtt_gateway::Command& command) {
        std::lock_guard<std::mutex> lock(s->commandMutex);
        s->taken.push_back(command);
        return mqtt_gateway::CommandOutcome{};
    };
    gatewayOptions.onCommandRecorded = [this, s] { takeCommands(*s); };
    site.gateway = std::make_unique<mqtt_gateway::Gateway>(std::move(gatewayOptions));
    // The journal first, so that the gateway never looks for a row not yet committed.
    site.fanOut =
        std::make_unique<journal::FanOutListener>(std::vector<zorvel_system::SystemEventListener*>{
            site.recorder.get(), &site.gateway->listener()});
    site.control->setListener(site.fanOut.get());
    site.gateway->pollingStarted();
    // Before the first event, as a monitor starts it before polling: a first start on a journal
    // sends what comes after its last row.
    site.gateway->start();
    site.gateway->setLinkConnected(true);
    site.alive = true;
    // The first pass finds every device, in the states they are in.
    for (int address = 1; address <= settings.devices; ++address) {
        apply(site, address);
    }
}

void SitePlayer::killSite(Site& site) {
    // What the broker has not acknowledged would go again after a return, and a check that
    // counts deliveries would see it twice: the site dies once the broker has its events (or
    // after a bound, when the broker is away). The mutex held keeps new events out meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + kKillWait;
    while (site.gateway->isConnected() && site.gateway->acknowledgedId() < site.lastId.load() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    site.gateway->drop();
    site.control->setListener(nullptr);
    site.gateway.reset();
    site.fanOut.reset();
    site.recorder.reset();
    site.control.reset();
    site.journal.reset();
    site.alive = false;
    site.returning = false;
    std::lock_guard<std::mutex> lock(site.commandMutex);
    site.taken.clear();
}

void SitePlayer::apply(Site& site, int address) {
    const Wanted& w = site.wanted[static_cast<std::size_t>(address - 1)];
    zorvel_system::StateChangeInfo info;
    info.noAnswer = false;
    info.badSize = false;
    info.loop1 = w.loop1;
    info.loop2 = w.loop2;
    info.line3 = w.line3;
    info.line4 = w.line4;
    // onCurrentAddress comes first, as a poll begins with it.
    site.fanOut->onCurrentAddress(address);
    zorvel_system::EventCreator creator(*site.control, address);
    site.control->device(address).update(info, creator);
}

void SitePlayer::setAll(Site& site, const Wanted& wanted) {
    for (int address = 1; address <= settings.devices; ++address) {
        Wanted& w = site.wanted[static_cast<std::size_t>(address - 1)];
        if (!(w == wanted)) {
            w = wanted;
            if (site.alive) {
                apply(site, address);
            }
        }
    }
}

bool SitePlayer::fire(Site& site) {
    std::lock_guard<std::mutex> lock(site.mutex);
    site.wanted[kFireAddress - 1].loop1 = kFire;
    if (!site.alive) {
        return false;
    }
    apply(site, kFireAddress);
    return true;
}

bool SitePlayer::ready(Site& site) {
    // Connected, the site is ours, and the broker has acknowledged every event journaled so
    // far: the gateway sends the retained states right after it has sent the last event
    // pending at a connection, so by then they have gone too.
    return site.alive && site.gateway->isConnected() && site.gateway->isPublishing() &&
           site.gateway->acknowledgedId() >= site.lastId.load();
}

void SitePlayer::start() {
    driver = std::thread([this] { drive(); });
    watcher = std::thread([this] { watch(); });
    opener = std::thread([this] { openAll(); });
}

void SitePlayer::openAll() {
    // Sites on their way: started, not yet ready. A thousand at once would all send their
    // events, discovery and states in the same seconds; gateways starved of the CPU would miss
    // their keep-alive and the broker would throw them off, again and again.
    std::mutex wayMutex;
    std::vector<Site*> onTheirWay;
    std::atomic<std::size_t> next{0};
    const auto roomToStart = [&] {
        std::lock_guard<std::mutex> lock(wayMutex);
        onTheirWay.erase(std::remove_if(onTheirWay.begin(), onTheirWay.end(),
                                        [this](Site* s) {
                                            std::lock_guard<std::mutex> siteLock(s->mutex);
                                            return !s->alive || ready(*s);
                                        }),
                         onTheirWay.end());
        return onTheirWay.size() < kOnTheirWay;
    };
    std::vector<std::thread> starters;
    for (unsigned i = 0; i < kStarters; ++i) {
        starters.emplace_back([&] {
            for (;;) {
                while (!halting.load() && !roomToStart()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                const std::size_t n = next++;
                if (halting.load() || n >= sites.size()) {
                    return;
                }
                Site& site = *sites[n];
                {
                    std::lock_guard<std::mutex> lock(site.mutex);
                    // A return may have started it already.
                    if (site.alive) {
                        continue;
                    }
                    startSite(site);
                }
                std::lock_guard<std::mutex> lock(wayMutex);
                onTheirWay.push_back(&site);
            }
        });
    }
    for (std::thread& t : starters) {
        t.join();
    }
}

void SitePlayer::takeCommands(Site& site) {
    std::vector<mqtt_gateway::Command> now;
    {
        std::lock_guard<std::mutex> lock(site.commandMutex);
        now.swap(site.taken);
    }
    if (now.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(driverMutex);
        for (mqtt_gateway::Command& c : now) {
            brokerCommands.push_back({site.name, std::move(c)});
        }
    }
    driverWake.notify_all();
}

SitePlayer::Site* SitePlayer::find(const std::string& name) {
    for (auto& site : sites) {
        if (site->name == name) {
            return site.get();
        }
    }
    return nullptr;
}

void SitePlayer::randomChange() {
    // Never a fire: fires come on command only, so that they can be counted.
    static const int loopStates[] = {kNorm, static_cast<int>(zorvel_system::LoopState::Fault),
                                     static_cast<int>(zorvel_system::LoopState::Break),
                                     static_cast<int>(zorvel_system::LoopState::ShortCircuit),
                                     static_cast<int>(zorvel_system::LoopState::Attention)};
    static const int lineStates[] = {kLineNorm, static_cast<int>(zorvel_system::LineState::Fault),
                                     static_cast<int>(zorvel_system::LineState::Triggered)};
    Site& site = *sites[random() % sites.size()];
    const int address =
        static_cast<int>(random() % static_cast<std::uint64_t>(settings.devices)) + 1;
    const int which = static_cast<int>(random() % 3);
    std::lock_guard<std::mutex> lock(site.mutex);
    Wanted& w = site.wanted[static_cast<std::size_t>(address - 1)];
    int& field = which == 0 ? w.loop2 : which == 1 ? w.line3 : w.line4;
    const int* choices = which == 0 ? loopStates : lineStates;
    const std::size_t count = which == 0 ? std::size(loopStates) : std::size(lineStates);
    // A change, never the same state again.
    const std::size_t current =
        static_cast<std::size_t>(std::find(choices, choices + count, field) - choices);
    const std::size_t step = 1 + static_cast<std::size_t>(random() % (count - 1));
    field = choices[(current + step) % count];
    if (site.alive) {
        apply(site, address);
    }
}

void SitePlayer::drive() {
    using Clock = std::chrono::steady_clock;
    const bool changes = settings.rate > 0;
    const auto interval = changes ? std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(1.0 / settings.rate))
                                  : Clock::duration::zero();
    auto due = Clock::now() + interval;
    std::unique_lock<std::mutex> lock(driverMutex);
    while (!stopping) {
        if (changes) {
            driverWake.wait_until(lock, due,
                                  [this] { return stopping || !brokerCommands.empty(); });
        } else {
            driverWake.wait(lock, [this] { return stopping || !brokerCommands.empty(); });
        }
        if (stopping) {
            break;
        }
        while (!brokerCommands.empty()) {
            BrokerCommand c = std::move(brokerCommands.front());
            brokerCommands.pop_front();
            lock.unlock();
            if (Site* site = find(c.site)) {
                std::lock_guard<std::mutex> siteLock(site->mutex);
                // An acknowledgement changes no device; a reset puts them back to norm, as the
                // devices report after one.
                using Kind = mqtt_gateway::Command::Kind;
                if (site->alive && c.command.kind != Kind::Ack) {
                    for (int address = 1; address <= settings.devices; ++address) {
                        if (c.command.kind == Kind::Reset && c.command.address != address) {
                            continue;
                        }
                        site->wanted[static_cast<std::size_t>(address - 1)] =
                            Wanted{kNorm, kNorm, kLineNorm, kLineNorm};
                        zorvel_system::StateChangeInfo info;
                        info.noAnswer = false;
                        info.badSize = false;
                        info.resetReceived = true;
                        info.loop1 = info.loop2 = kNorm;
                        info.line3 = info.line4 = kLineNorm;
                        site->fanOut->onCurrentAddress(address);
                        zorvel_system::EventCreator creator(*site->control, address);
                        site->control->device(address).update(info, creator);
                    }
                }
            }
            lock.lock();
        }
        // Behind schedule (a slow disk), the changes due are made rather than skipped.
        while (changes && !stopping && Clock::now() >= due) {
            lock.unlock();
            randomChange();
            lock.lock();
            due += interval;
        }
    }
}

void SitePlayer::watch() {
    std::unique_lock<std::mutex> lock(driverMutex);
    while (!stopping) {
        driverWake.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping; });
        if (stopping) {
            break;
        }
        lock.unlock();
        bool all = true;
        std::vector<std::string> returned;
        for (auto& site : sites) {
            std::lock_guard<std::mutex> siteLock(site->mutex);
            const bool isReady = ready(*site);
            all = all && isReady;
            if (site->returning && isReady) {
                site->returning = false;
                returned.push_back(site->name);
            }
        }
        if (all && !readyTold) {
            readyTold = true;
            say("ready " + std::to_string(sites.size()));
        }
        for (const std::string& name : returned) {
            say("returned " + name);
        }
        lock.lock();
    }
}

bool SitePlayer::command(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    std::string target;
    std::string extra;
    words >> verb >> target >> extra;
    if (verb.empty()) {
        return true;
    }
    if (verb == "quit" && target.empty()) {
        return false;
    }
    const bool known = verb == "fire" || verb == "norm" || verb == "kill" || verb == "return";
    if (!known || target.empty() || !extra.empty()) {
        say("unknown command '" + line +
            "'; the commands are: fire all|SITE, norm all|SITE, kill SITE, return SITE, quit");
        return true;
    }
    std::vector<Site*> chosen;
    if (target == "all" && (verb == "fire" || verb == "norm")) {
        for (auto& site : sites) {
            chosen.push_back(site.get());
        }
    } else if (Site* site = find(target)) {
        chosen.push_back(site);
    } else {
        say("no site '" + target + "'; the sites are " + siteName(0) + " to " +
            siteName(static_cast<int>(sites.size()) - 1));
        return true;
    }
    if (verb == "fire") {
        int fired = 0;
        for (Site* site : chosen) {
            fired += fire(*site) ? 1 : 0;
        }
        say("fired " + std::to_string(fired));
    } else if (verb == "norm") {
        for (Site* site : chosen) {
            std::lock_guard<std::mutex> lock(site->mutex);
            setAll(*site, Wanted{kNorm, kNorm, kLineNorm, kLineNorm});
        }
        say("normal " + std::to_string(chosen.size()));
    } else if (verb == "kill") {
        Site& site = *chosen.front();
        std::lock_guard<std::mutex> lock(site.mutex);
        if (!site.alive) {
            say(site.name + " is not running; 'return " + site.name + "' starts it");
            return true;
        }
        killSite(site);
        say("killed " + site.name);
    } else {
        Site& site = *chosen.front();
        std::lock_guard<std::mutex> lock(site.mutex);
        if (site.alive) {
            say(site.name + " is running; 'kill " + site.name + "' first");
            return true;
        }
        startSite(site);
        // Told by the watcher once the site is back on the broker.
        site.returning = true;
    }
    return true;
}

void SitePlayer::stop() {
    {
        std::lock_guard<std::mutex> lock(driverMutex);
        if (stopped) {
            return;
        }
        stopped = true;
        stopping = true;
    }
    halting.store(true);
    if (opener.joinable()) {
        opener.join();
    }
    driverWake.notify_all();
    if (driver.joinable()) {
        driver.join();
    }
    if (watcher.joinable()) {
        watcher.join();
    }
    // Each gateway waits for its `offline` to be acknowledged: they wait side by side.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> stoppers;
    for (int i = 0; i < 16; ++i) {
        stoppers.emplace_back([this, &next] {
            for (std::size_t n = next++; n < sites.size(); n = next++) {
                Site& site = *sites[n];
                std::lock_guard<std::mutex> lock(site.mutex);
                if (!site.alive) {
                    continue;
                }
                site.gateway->stop();
                site.control->setListener(nullptr);
                site.gateway.reset();
                site.fanOut.reset();
                site.recorder.reset();
                site.control.reset();
                site.journal.reset();
                site.alive = false;
            }
        });
    }
    for (std::thread& t : stoppers) {
        t.join();
    }
    say("stopped");
}

}  // namespace central_evidence
