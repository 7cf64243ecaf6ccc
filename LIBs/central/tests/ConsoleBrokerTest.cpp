#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "BrokerSupport.h"
#include "CliProcess.h"
#include "SiteOnBrokerTest.h"
#include "central/Console.h"
#include "journal/JournalReader.h"
#include "journal/TestSupport.h"
#include "mqtt_gateway/JournalRequest.h"
#include "zorvel_sim/Simulator.h"
#include "zorvel_system/MessageId.h"
#include "zorvel_system/States.h"

// The console against Debian's mosquitto on a loopback port, each site the real headless
// monitor on a simulated installation.
namespace central {
namespace {

using namespace std::chrono_literals;
using kestrava_cli::testing::CliProcess;
using mqtt_gateway::testing::Broker;
using mqtt_gateway::testing::Client;
using mqtt_gateway::testing::Received;

// The site's events as the broker carried them: id -> payload.
std::map<std::int64_t, std::string> eventsOn(const std::vector<Received>& all,
                                             const std::string& site) {
    std::map<std::int64_t, std::string> events;
    for (const Received& r : all) {
        if (r.topic == "kestrava/" + site + "/events") {
            events[nlohmann::json::parse(r.payload)["id"].get<std::int64_t>()] = r.payload;
        }
    }
    return events;
}

// How often the central journal holds each of the site's events.
std::map<std::int64_t, int> recordedIn(const std::string& path, const std::string& site) {
    std::map<std::int64_t, int> held;
    journal::JournalReader reader(path);
    reader.forEach({}, journal::Order::OldestFirst, [&](const journal::Entry& e) {
        if (e.site == site && e.siteEventId) {
            ++held[*e.siteEventId];
        }
        return true;
    });
    return held;
}

// A site's event as the gateway publishes it: loop 1 of `address` in fire or in norm.
nlohmann::json loopEvent(std::int64_t id, std::int64_t timeMs, int address, bool fire) {
    return nlohmann::json{{"id", id},
                          {"time_ms", timeMs},
                          {"address", address},
                          {"kind", "loop"},
                          {"number", 1},
                          {"state", static_cast<int>(fire ? zorvel_system::LoopState::Fire
                                                          : zorvel_system::LoopState::Norm)},
                          {"text", fire ? "Шлейф 1 - пожар" : "Шлейф 1 - норма"}};
}

// A console in a process of its own (central_console_probe), its output in a file.
class Probe {
public:
    Probe(int port, std::string journalPath, std::string output)
        : port(port), journalPath(std::move(journalPath)), output(std::move(output)) {}
    ~Probe() { signal(SIGKILL); }

    void start() {
        std::ofstream(output, std::ios::trunc).flush();
        const std::string url = "mqtt://127.0.0.1:" + std::to_string(port);
        char* argv[] = {const_cast<char*>(KESTRAVA_CONSOLE_PROBE), const_cast<char*>(url.c_str()),
                        const_cast<char*>(journalPath.c_str()), const_cast<char*>("console-probe"),
                        nullptr};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_APPEND, 0);
        ::posix_spawn(&pid, KESTRAVA_CONSOLE_PROBE, &files, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&files);
    }
    void signal(int sig) {
        if (pid > 0) {
            ::kill(pid, sig);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    std::string text() const {
        std::ifstream in(output);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    bool waitFor(const std::string& part, std::chrono::seconds bound = 30s) const {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (text().find(part) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    int port;
    std::string journalPath;
    std::string output;
    pid_t pid = -1;
};

struct Seen : ConsoleObserver {
    std::vector<journal::Entry> rows;
    std::vector<CommandResult> results;
    std::vector<BrokerState> states;
    void recorded(const journal::Entry& e) override { rows.push_back(e); }
    void commandResult(const CommandResult& r) override { results.push_back(r); }
    void brokerStateChanged(BrokerState s) override { states.push_back(s); }

    int eventsOf(const std::string& site, std::int64_t siteEventId) const {
        int n = 0;
        for (const journal::Entry& e : rows) {
            n += e.site == site && e.siteEventId == siteEventId;
        }
        return n;
    }
    bool hasText(const std::string& part) const {
        for (const journal::Entry& e : rows) {
            if (e.text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// One console in this process, ticked by the test as a front-end would.
struct TestConsole {
    TestConsole(int port, const std::string& journalPath, const std::string& id,
                const std::string& user = "Иванов") {
        ConsoleOptions o;
        o.broker.url = "mqtt://127.0.0.1:" + std::to_string(port);
        o.journal = journal::testing::optionsFor(journalPath);
        o.clientId = id;
        o.user = user;
        console = std::make_unique<Console>(o, seen);
        console->start();
    }
    // Ticks until `done`; the bound only keeps a broken build from hanging the suite.
    bool until(const std::function<bool()>& done, std::chrono::seconds bound = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            console->tick();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool siteSays(const std::string& name, const std::function<bool(const Site&)>& test) {
        return until([&] {
            const std::optional<Site> s = console->site(name);
            return s && test(*s);
        });
    }
    std::vector<SiteAlarm> alarmsOf(const std::string& site) const {
        std::vector<SiteAlarm> some;
        for (const SiteAlarm& a : console->alarms()) {
            if (a.site == site) {
                some.push_back(a);
            }
        }
        return some;
    }

    Seen seen;
    std::unique_ptr<Console> console;
};

class ConsoleBrokerTest : public mqtt_gateway::testing::SiteOnBrokerTest {
protected:
    void SetUp() override {
        SiteOnBrokerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        broker = std::make_unique<Broker>(dir.path());
    }

    std::unique_ptr<CliProcess> site(const std::string& name, bool commands,
                                     zorvel_sim::Simulator* on = nullptr, int brokerPort = 0) {
        std::vector<std::string> args = {
            "--port",
            (on ? on : &sim)->portPath(),
            "--journal",
            dir.file(name + ".db"),
            "--mqtt",
            "mqtt://127.0.0.1:" + std::to_string(brokerPort ? brokerPort : broker->port),
            "--site",
            name};
        if (commands) {
            args.push_back("--mqtt-commands");
        }
        auto cli = std::make_unique<CliProcess>(args);
        EXPECT_TRUE(cli->started());
        return cli;
    }

    static bool hasFire(const Site& s) { return s.worstActive == alarms::AlarmClass::Fire; }

    // A site played by the test hears the console's requests, and the console hears the site.
    static bool bothListening(TestConsole& console, Client& site) {
        if (!site.waitSubscribed() || !console.until([&] {
                return console.console->brokerState() == BrokerState::Connected;
            })) {
            return false;
        }
        // The console's subscriptions go out after the connection is made.
        std::this_thread::sleep_for(500ms);
        return true;
    }

    std::unique_ptr<Broker> broker;
};

// A site appears with its link and devices; its events are recorded with the site and the
// site's id, and raise the site's alarms.
TEST_F(ConsoleBrokerTest, ASiteItsStatesAndItsEventsArrive) {
    TestConsole console(broker->port, dir.file("central.db"), "console-a");
    auto north = site("north", true);
    ASSERT_TRUE(console.siteSays("north", [](const Site& s) {
        return s.online && s.linkConnected == true && s.takesCommands && s.devicesPresent == 1 &&
               s.devices.count(3) == 1;
    })) << north->errorText;
    ASSERT_TRUE(sim.execute("set 3 loop1=fire").ok);
    ASSERT_TRUE(console.siteSays("north", hasFire));
    const std::optional<Site> s = console.console->site("north");
    EXPECT_GT(s->lastEventId, 0);
    EXPECT_GT(s->unacknowledged, 0);
    EXPECT_EQ(console.console->sites().front().name, "north");
    bool fireRow = false;
    for (const journal::Entry& e : console.seen.rows) {
        if (e.kind == "loop" && e.state && e.address == 3) {
            fireRow = true;
            EXPECT_EQ(e.site, "north");
            ASSERT_TRUE(e.siteEventId);
            EXPECT_GT(e.id, 0);
            EXPECT_EQ(console.seen.eventsOf("north", *e.siteEventId), 1);
        }
    }
    EXPECT_TRUE(fireRow);
    ASSERT_FALSE(console.alarmsOf("north").empty());
    EXPECT_EQ(console.alarmsOf("north").front().alarm.alarmClass, alarms::AlarmClass::Fire);
    EXPECT_EQ(console.console->malformed(), 0u);
    // The file holds them with their site and the site's ids.
    for (const auto& [id, times] : recordedIn(dir.file("central.db"), "north")) {
        EXPECT_EQ(times, 1) << id;
        EXPECT_EQ(console.seen.eventsOf("north", id), 1) << id;
    }
    EXPECT_FALSE(recordedIn(dir.file("central.db"), "north").empty());
}

// A site that restarts sends again what its broker had not acknowledged: the console records
// it once. Here the resent copy is the very payload the site published before it was killed.
TEST_F(ConsoleBrokerTest, AnEventSentAgainAfterTheSitesRestartIsRecordedOnce) {
    Client watcher(broker->port, {"kestrava/north/events"});
    ASSERT_TRUE(watcher.waitSubscribed());
    TestConsole console(broker->port, dir.file("central.db"), "console-a");
    auto north = site("north", false);
    ASSERT_TRUE(console.siteSays("north", [](const Site& s) { return s.devicesPresent == 1; }));
    ASSERT_TRUE(sim.execute("set 3 loop1=fire").ok);
    ASSERT_TRUE(console.siteSays("north", hasFire));
    north->signal(SIGKILL);
    ASSERT_TRUE(north->wait().has_value());
    north = site("north", false);
    ASSERT_TRUE(console.siteSays("north", [](const Site& s) { return s.online; }));
    const std::map<std::int64_t, std::string> sent = eventsOn(watcher.messages(), "north");
    ASSERT_FALSE(sent.empty());
    for (const auto& [id, payload] : sent) {
        watcher.publish("kestrava/north/events", payload);
    }
    const std::int64_t last = sent.rbegin()->first;
    // One event more after the copies, from the same sender: once it is in, so are they.
    nlohmann::json after = nlohmann::json::parse(sent.rbegin()->second);
    after["id"] = last + 1000;
    watcher.publish("kestrava/north/events", after.dump());
    ASSERT_TRUE(console.until([&] { return console.seen.eventsOf("north", last + 1000) == 1; }));
    EXPECT_EQ(console.seen.eventsOf("north", last), 1);
    for (const auto& [id, times] : recordedIn(dir.file("central.db"), "north")) {
        EXPECT_EQ(times, 1) << id;
    }
    for (const auto& [id, payload] : sent) {
        EXPECT_EQ(recordedIn(dir.file("central.db"), "north")[id], 1) << payload;
    }
}

// The console killed and started again: every event the site published meanwhile is in its
// journal, each once.
TEST_F(ConsoleBrokerTest, AConsoleKilledAndStartedAgainRecordsWhatCameMeanwhileOnce) {
    Client watcher(broker->port, {"kestrava/north/events"});
    ASSERT_TRUE(watcher.waitSubscribed());
    Probe probe(broker->port, dir.file("central.db"), dir.file("probe.out"));
    probe.start();
    ASSERT_TRUE(probe.waitFor("connected"));
    // Its subscriptions follow the connection.
    std::this_thread::sleep_for(500ms);
    auto north = site("north", false);
    // Killed once it has everything the site said at its start: what it received in the
    // moment of the kill is not what this test is about (see Console.cpp).
    ASSERT_TRUE(watcher.waitFor(
        [](const std::vector<Received>& got) { return !eventsOn(got, "north").empty(); }));
    std::int64_t seen = 0;
    for (int i = 0; i < 50; ++i) {
        const auto events = eventsOn(watcher.messages(), "north");
        if (!events.empty() && events.rbegin()->first == seen) {
            break;
        }
        seen = events.empty() ? 0 : events.rbegin()->first;
        ASSERT_TRUE(probe.waitFor("event north " + std::to_string(seen) + "\n"))
            << events.rbegin()->second;
        std::this_thread::sleep_for(300ms);
    }
    probe.signal(SIGKILL);

    const std::size_t before = eventsOn(watcher.messages(), "north").size();
    for (const char* change : {"set 3 loop1=fire", "set 3 loop2=fire", "set 3 loop1=norm"}) {
        ASSERT_TRUE(sim.execute(change).ok);
        ASSERT_TRUE(watcher.waitFor([&](const std::vector<Received>& got) {
            return eventsOn(got, "north").size() > before;
        }));
    }
    ASSERT_TRUE(watcher.waitFor([&](const std::vector<Received>& got) {
        return eventsOn(got, "north").size() >= before + 3;
    }));
    const std::map<std::int64_t, std::string> sent = eventsOn(watcher.messages(), "north");

    probe.start();
    ASSERT_TRUE(probe.waitFor("event north " + std::to_string(sent.rbegin()->first) + "\n"))
        << probe.text();
    probe.signal(SIGTERM);
    const std::map<std::int64_t, int> held = recordedIn(dir.file("central.db"), "north");
    for (const auto& [id, payload] : sent) {
        const auto it = held.find(id);
        EXPECT_TRUE(it != held.end() && it->second == 1) << payload;
    }
    EXPECT_EQ(held.size(), sent.size());
}

// A broker that keeps only a few messages for a closed console drops most of what a site said
// meanwhile: the console, started again, says so at once, fetches the missing range from the
// site and holds every event of the site once.
TEST_F(ConsoleBrokerTest, EventsTheBrokerDroppedAreReportedAndFetchedFromTheSite) {
    broker->stop();
    const std::string small = dir.path() + "/small";
    mqtt_gateway::testing::run("mkdir -p " + small);
    broker = std::make_unique<Broker>(small, "allow_anonymous true\nmax_queued_messages 3\n");
    const std::string central = dir.file("central.db");
    auto console = std::make_unique<TestConsole>(broker->port, central, "console-gap");
    ASSERT_TRUE(
        console->until([&] { return console->console->brokerState() == BrokerState::Connected; }));
    std::this_thread::sleep_for(500ms);
    auto north = site("north", false);
    ASSERT_TRUE(console->siteSays("north", [](const Site& s) { return s.devicesPresent == 1; }));
    const std::size_t before = journal::testing::idsIn(dir.file("north.db")).size();
    ASSERT_TRUE(console->until([&] {
        return console->console->site("north")->lastEventId >= static_cast<std::int64_t>(before);
    }));
    console.reset();

    // Far more than the broker keeps: each change is an event.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(sim.execute(i % 2 == 0 ? "set 3 loop1=fire" : "set 3 loop1=norm").ok);
        ASSERT_TRUE(north->waitForLine(i % 2 == 0 ? "пожар" : "норма"));
    }
    console = std::make_unique<TestConsole>(broker->port, central, "console-gap");
    ASSERT_TRUE(
        console->until([&] { return console->console->brokerState() == BrokerState::Connected; }));
    // One event more, so the gap shows whatever the broker kept.
    ASSERT_TRUE(sim.execute("set 3 loop2=fire").ok);
    const auto site_ids = [&] { return journal::testing::idsIn(dir.file("north.db")); };
    ASSERT_TRUE(console->until([&] { return console->seen.hasText("получены от объекта"); }))
        << (console->seen.rows.empty() ? "" : console->seen.rows.back().text);
    EXPECT_TRUE(console->seen.hasText("Объект north: пропущены события "));
    EXPECT_FALSE(console->seen.hasText("не получены"));
    const std::vector<std::int64_t> ids = site_ids();
    ASSERT_TRUE(console->until(
        [&] { return console->console->site("north")->lastEventId >= site_ids().back(); }));
    const std::map<std::int64_t, int> held = recordedIn(central, "north");
    for (const std::int64_t id : site_ids()) {
        const auto it = held.find(id);
        EXPECT_TRUE(it != held.end() && it->second == 1) << id;
    }
    EXPECT_EQ(held.size(), site_ids().size());
    EXPECT_GT(ids.size(), before + 6);
    EXPECT_EQ(console->console->malformed(), 0u);
}

// What is not a gap, and a gap the site can no longer fill, with a site played by the test: the
// first event of a site at this console and a journal started anew (its id goes down) ask for
// nothing; a step of more than one asks for the range, and what the site's journal no longer
// holds is said to be lost.
TEST_F(ConsoleBrokerTest, OnlyAStepForwardIsAGapAndWhatTheSiteNoLongerHoldsIsSaid) {
    TestConsole console(broker->port, dir.file("central.db"), "console-a");
    Client east(broker->port, {"kestrava/east/journal/request"});
    ASSERT_TRUE(bothListening(console, east));
    const auto event = [](int id, std::int64_t timeMs) { return loopEvent(id, timeMs, 5, false); };
    const std::int64_t t0 = 1797337218000;
    const std::int64_t anew = t0 + 60000;
    // Its first event here is 7; then its journal starts anew at 3.
    for (const auto& [id, time] :
         std::vector<std::pair<int, std::int64_t>>{{7, t0 + 7}, {8, t0 + 8}, {3, anew + 3}}) {
        east.publish("kestrava/east/events", event(id, time).dump());
    }
    ASSERT_TRUE(console.until([&] { return console.seen.eventsOf("east", 3) == 1; }));
    EXPECT_FALSE(console.seen.hasText("пропущены"));
    EXPECT_TRUE(
        mqtt_gateway::testing::on(east.messages(), "kestrava/east/journal/request").empty());

    east.publish("kestrava/east/events", event(6, anew + 6).dump());
    ASSERT_TRUE(console.until([&] {
        return !mqtt_gateway::testing::on(east.messages(), "kestrava/east/journal/request").empty();
    }));
    EXPECT_TRUE(console.seen.hasText("Объект east: пропущены события 4–5"));
    const nlohmann::json request = nlohmann::json::parse(
        mqtt_gateway::testing::lastOn(east.messages(), "kestrava/east/journal/request"));
    EXPECT_EQ(request["from"], 4);
    EXPECT_EQ(request["to"], 5);
    // Event 4 is gone from the site's journal.
    east.publish(request["reply"].get<std::string>(),
                 nlohmann::json{{"from", 4},
                                {"to", 5},
                                {"more", false},
                                {"events", nlohmann::json::array({event(5, anew + 5)})}}
                     .dump());
    ASSERT_TRUE(console.until([&] { return console.seen.hasText("не получены"); }));
    EXPECT_TRUE(
        console.seen.hasText("Объект east: события 4–4 не получены: в журнале объекта их уже нет"));
    EXPECT_FALSE(console.seen.hasText("получены от объекта"));
    EXPECT_EQ(console.seen.eventsOf("east", 5), 1);
    EXPECT_EQ(recordedIn(dir.file("central.db"), "east")[5], 1);

    // However far an id jumps, the range is judged by what came, not walked id by id.
    const std::int64_t far = 1000000000000;
    nlohmann::json jump = event(1, anew + 7);
    jump["id"] = far;
    east.publish("kestrava/east/events", jump.dump());
    ASSERT_TRUE(console.until([&] {
        return mqtt_gateway::testing::on(east.messages(), "kestrava/east/journal/request").size() ==
               2;
    }));
    east.publish(request["reply"].get<std::string>(),
                 nlohmann::json{{"from", 7},
                                {"to", far - 1},
                                {"more", false},
                                {"events", nlohmann::json::array({event(7, anew + 7)})}}
                     .dump());
    ASSERT_TRUE(
        console.until([&] { return console.seen.hasText("события 8–999999999999 не получены"); }));
}

// A gap the console reported and did not see filled before it was closed is asked for again at
// its next start, from its journal's rows, and filled; a gap that was filled is not asked for.
TEST_F(ConsoleBrokerTest, AGapLeftOpenAtCloseIsAskedForAgainAtTheNextStart) {
    const std::string central = dir.file("central.db");
    Client east(broker->port, {"kestrava/east/journal/request"});
    const std::int64_t t0 = 1797337218000;
    const auto requests = [&] {
        return mqtt_gateway::testing::on(east.messages(), "kestrava/east/journal/request");
    };
    {
        TestConsole console(broker->port, central, "console-a");
        ASSERT_TRUE(bothListening(console, east));
        // 2-3 is answered at once; 5-6 never while this console runs.
        for (const int id : {1, 4}) {
            east.publish("kestrava/east/events", loopEvent(id, t0 + id, 5, false).dump());
        }
        ASSERT_TRUE(console.until([&] { return requests().size() == 1; }));
        const nlohmann::json first = nlohmann::json::parse(requests().front().payload);
        east.publish(
            first["reply"].get<std::string>(),
            nlohmann::json{{"from", 2},
                           {"to", 3},
                           {"more", false},
                           {"events", nlohmann::json::array({loopEvent(2, t0 + 2, 5, true),
                                                             loopEvent(3, t0 + 3, 5, false)})}}
                .dump());
        ASSERT_TRUE(console.until([&] { return console.seen.hasText("события 2–3 получены"); }));
        east.publish("kestrava/east/events", loopEvent(7, t0 + 7, 5, false).dump());
        ASSERT_TRUE(console.until([&] { return requests().size() == 2; }));
        EXPECT_TRUE(console.seen.hasText("Объект east: пропущены события 5–6"));
    }

    TestConsole again(broker->port, central, "console-a");
    ASSERT_TRUE(again.until([&] { return requests().size() == 3; }));
    const nlohmann::json request = nlohmann::json::parse(requests().back().payload);
    EXPECT_EQ(request["from"], 5);
    EXPECT_EQ(request["to"], 6);
    east.publish(request["reply"].get<std::string>(),
                 nlohmann::json{{"from", 5},
                                {"to", 6},
                                {"more", false},
                                {"events", nlohmann::json::array({loopEvent(5, t0 + 5, 5, true),
                                                                  loopEvent(6, t0 + 6, 5, false)})}}
                     .dump());
    ASSERT_TRUE(again.until([&] { return again.seen.hasText("события 5–6 получены от объекта"); }));
    const std::map<std::int64_t, int> held = recordedIn(central, "east");
    EXPECT_EQ(held, (std::map<std::int64_t, int>{
                        {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}));
    // Filled now, and 2-3 long ago: a third start asks for nothing.
    std::this_thread::sleep_for(300ms);
    const std::size_t asked = requests().size();
    TestConsole third(broker->port, central, "console-a");
    ASSERT_TRUE(
        third.until([&] { return third.console->brokerState() == BrokerState::Connected; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(requests().size(), asked);
}

// A fire the console missed and the site still has on is listed once fetched; a fire missed
// that a later event of its device already ended is recorded but not raised.
TEST_F(ConsoleBrokerTest, AFetchedFireStillOnIsAnAlarmAndOneEndedSinceIsNot) {
    TestConsole console(broker->port, dir.file("central.db"), "console-a");
    Client east(broker->port, {"kestrava/east/journal/request"});
    ASSERT_TRUE(bothListening(console, east));
    const std::int64_t t0 = 1797337218000;
    east.publish("kestrava/east/events", loopEvent(1, t0 + 1, 5, false).dump());
    east.publish("kestrava/east/events", loopEvent(4, t0 + 4, 6, false).dump());
    ASSERT_TRUE(console.until([&] {
        return !mqtt_gateway::testing::on(east.messages(), "kestrava/east/journal/request").empty();
    }));
    const nlohmann::json request = nlohmann::json::parse(
        mqtt_gateway::testing::lastOn(east.messages(), "kestrava/east/journal/request"));
    east.publish(request["reply"].get<std::string>(),
                 nlohmann::json{{"from", 2},
                                {"to", 3},
                                {"more", false},
                                {"events", nlohmann::json::array({loopEvent(2, t0 + 2, 6, true),
                                                                  loopEvent(3, t0 + 3, 7, true)})}}
                     .dump());
    ASSERT_TRUE(console.until([&] { return console.seen.hasText("получены от объекта"); }));
    ASSERT_TRUE(console.until([&] { return !console.alarmsOf("east").empty(); }));
    const std::vector<SiteAlarm> listed = console.alarmsOf("east");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].alarm.address, 7);
    EXPECT_EQ(listed[0].alarm.alarmClass, alarms::AlarmClass::Fire);
    EXPECT_TRUE(listed[0].alarm.active);
    EXPECT_EQ(recordedIn(dir.file("central.db"), "east")[2], 1);
}

// A site answers a request for its journal only on a console's reply topic: never into a
// site's topics or the consoles' acknowledgements.
TEST_F(ConsoleBrokerTest, ASiteAnswersForItsJournalOnlyUnderTheConsolesReplyTopics) {
    auto north = site("north", false);
    Client asker(broker->port, {"#"});
    ASSERT_TRUE(asker.waitSubscribed());
    ASSERT_TRUE(asker.waitFor([](const std::vector<Received>& got) {
        return mqtt_gateway::testing::lastOn(got, "kestrava/north/status") == "online";
    }));
    ASSERT_TRUE(north->waitForLine("Обнаружен прибор"));
    // The site subscribes to requests once it has claimed the site.
    std::this_thread::sleep_for(1s);
    const std::string reply = std::string(mqtt_gateway::kJournalReplyPrefix) + "console-a/north";
    for (const char* elsewhere : {"kestrava/south/events", "kestrava-central/ack",
                                  "kestrava-central/replies/x", "kestrava-central/reply/#"}) {
        asker.publish("kestrava/north/journal/request",
                      nlohmann::json({{"from", 1}, {"to", 2}, {"reply", elsewhere}}).dump());
    }
    asker.publish("kestrava/north/journal/request",
                  nlohmann::json({{"from", 1}, {"to", 2}, {"reply", reply}}).dump());
    ASSERT_TRUE(asker.waitFor([&](const std::vector<Received>& got) {
        return !mqtt_gateway::testing::on(got, reply).empty();
    }));
    const nlohmann::json answer =
        nlohmann::json::parse(mqtt_gateway::testing::lastOn(asker.messages(), reply));
    EXPECT_EQ(answer["from"], 1);
    EXPECT_EQ(answer["to"], 2);
    EXPECT_EQ(answer["more"], false);
    ASSERT_EQ(answer["events"].size(), 2u);
    EXPECT_EQ(answer["events"][0]["id"], 1);
    EXPECT_EQ(answer["events"][1]["id"], 2);
    for (const Received& r : asker.messages()) {
        EXPECT_TRUE(r.topic != "kestrava/south/events" && r.topic != "kestrava-central/ack" &&
                    r.topic.rfind("kestrava-central/replies", 0) != 0)
            << r.topic << " " << r.payload;
    }
}

// A site on a district's broker, the console on the central one, joined by a Mosquitto bridge:
// neither needs anything else. States, events (each once), the operator's acknowledgement and
// reset, and the site's last will all cross it.
TEST_F(ConsoleBrokerTest, ASiteOnABridgedBrokerIsWatchedAndCommandedAcrossTheBridge) {
    const std::string local = dir.path() + "/district";
    mqtt_gateway::testing::run("mkdir -p " + local);
    Broker district(local, "allow_anonymous true\n", "",
                    mqtt_gateway::testing::bridgeTo(broker->port));
    TestConsole console(broker->port, dir.file("central.db"), "console-a", "Иванов");
    auto north = site("north", true, nullptr, district.port);
    ASSERT_TRUE(console.siteSays("north", [](const Site& s) {
        return s.online && s.linkConnected == true && s.takesCommands && s.devicesPresent == 1;
    })) << north->errorText;
    ASSERT_TRUE(sim.execute("set 3 loop1=fire").ok);
    ASSERT_TRUE(console.siteSays("north", hasFire));
    const std::vector<std::int64_t> ids = journal::testing::idsIn(dir.file("north.db"));
    ASSERT_TRUE(
        console.until([&] { return console.console->site("north")->lastEventId >= ids.back(); }));
    const std::map<std::int64_t, int> held = recordedIn(dir.file("central.db"), "north");
    for (const std::int64_t id : ids) {
        const auto it = held.find(id);
        EXPECT_TRUE(it != held.end() && it->second == 1) << id;
    }

    console.console->acknowledge();
    EXPECT_TRUE(north->waitForLine("ack (Иванов)"));
    const std::uint64_t before = sim.counters().commandsApplied[3];
    console.console->reset("north", 3);
    ASSERT_TRUE(console.until([&] { return !console.seen.results.empty(); }));
    EXPECT_TRUE(console.seen.results.front().ok) << console.seen.results.front().reason;
    EXPECT_TRUE(sim.waitFor(
        [&](const zorvel_sim::Counters& c) { return c.commandsApplied[3] == before + 1; }, 20s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sim.counters().commandsApplied[3], before + 1) << "the command came once";

    north->signal(SIGKILL);
    ASSERT_TRUE(north->wait().has_value());
    ASSERT_TRUE(console.until([&] {
        for (const SiteAlarm& a : console.alarmsOf("north")) {
            if (a.alarm.text == "Объект north: нет связи" && a.alarm.active) {
                return true;
            }
        }
        return false;
    }));
}

// Killed, a site is silent by its last will until it is back and the operator acknowledged.
TEST_F(ConsoleBrokerTest, AKilledSiteIsAnAlarmUntilBackAndAcknowledged) {
    TestConsole console(broker->port, dir.file("central.db"), "console-a");
    auto north = site("north", false);
    ASSERT_TRUE(console.siteSays("north", [](const Site& s) { return s.online; }));
    north->signal(SIGKILL);
    ASSERT_TRUE(north->wait().has_value());
    const auto silence = [&] {
        for (const SiteAlarm& a : console.alarmsOf("north")) {
            if (a.alarm.text == "Объект north: нет связи") {
                return std::optional<alarms::ActiveAlarm>(a.alarm);
            }
        }
        return std::optional<alarms::ActiveAlarm>();
    };
    ASSERT_TRUE(console.until([&] { return silence() && silence()->active; }));
    EXPECT_TRUE(console.seen.hasText("Объект north: нет связи"));
    EXPECT_EQ(console.console->site("north")->worstActive, alarms::AlarmClass::Fault);

    north = site("north", false);
    ASSERT_TRUE(console.siteSays("north", [](const Site& s) { return s.online; }));
    // Back, but nobody has seen it yet.
    ASSERT_TRUE(console.until([&] { return silence() && !silence()->active; }));
    EXPECT_TRUE(console.seen.hasText("Объект north: связь восстановлена"));
    console.console->acknowledge();
    EXPECT_FALSE(silence());
    EXPECT_TRUE(console.seen.hasText("Квитировано тревог"));
}

// The broker gone is the console's own fault, journaled once however often it tries again, and
// the console is back by itself when the broker is.
TEST_F(ConsoleBrokerTest, TheBrokerGoneIsTheConsolesOwnFaultUntilItIsBack) {
    TestConsole console(broker->port, dir.file("central.db"), "console-a");
    ASSERT_TRUE(
        console.until([&] { return console.console->brokerState() == BrokerState::Connected; }));
    broker->stop();
    const auto own = [&] { return console.alarmsOf(""); };
    ASSERT_TRUE(console.until([&] { return own().size() == 1 && own().front().alarm.active; }));
    EXPECT_EQ(console.console->brokerState(), BrokerState::Unreachable);
    EXPECT_EQ(own().front().alarm.alarmClass, alarms::AlarmClass::Fault);
    EXPECT_NE(own().front().alarm.text.find("Центральный пульт: нет связи с брокером"),
              std::string::npos)
        << own().front().alarm.text;
    // Several attempts fail meanwhile (the first after half a second).
    console.until([] { return false; }, 3s);
    broker->start();
    ASSERT_TRUE(
        console.until([&] { return console.console->brokerState() == BrokerState::Connected; }));
    ASSERT_EQ(own().size(), 1u);
    EXPECT_FALSE(own().front().alarm.active);
    int outages = 0;
    for (const journal::Entry& e : console.seen.rows) {
        outages += e.message == zorvel_system::message::CentralBrokerUnreachable;
    }
    EXPECT_EQ(outages, 1);
    EXPECT_TRUE(console.seen.hasText("Центральный пульт: связь с брокером"));
    console.console->acknowledge();
    EXPECT_TRUE(own().empty());
}

// An acknowledgement at one console shows at the other: exactly the alarms it saw.
TEST_F(ConsoleBrokerTest, TwoConsolesShareAnAcknowledgement) {
    TestConsole a(broker->port, dir.file("a.db"), "console-a", "Петров");
    TestConsole b(broker->port, dir.file("b.db"), "console-b", "Сидоров");
    auto north = site("north", false);
    ASSERT_TRUE(a.siteSays("north", [](const Site& s) { return s.devicesPresent == 1; }));
    ASSERT_TRUE(sim.execute("set 3 loop1=fire").ok);
    ASSERT_TRUE(a.siteSays("north", hasFire));
    ASSERT_TRUE(b.siteSays("north", hasFire));
    ASSERT_GT(b.console->site("north")->unacknowledged, 0);
    a.console->acknowledge();
    EXPECT_EQ(a.console->site("north")->unacknowledged, 0);
    ASSERT_TRUE(b.siteSays("north", [](const Site& s) { return s.unacknowledged == 0; }));
    EXPECT_TRUE(b.seen.hasText("Квитировано тревог: 1 (Петров)")) << b.seen.rows.back().text;
    // Still a fire: acknowledged is not over.
    EXPECT_EQ(b.console->site("north")->worstActive, alarms::AlarmClass::Fire);
    // Its own comes back to it and is not taken for another's.
    std::this_thread::sleep_for(300ms);
    a.console->tick();
    EXPECT_FALSE(a.seen.hasText("Сидоров"));
}

// Another console's acknowledgement covers what that console had seen: a fire that came after
// it stays unacknowledged. Console A is not ticked while the second fire comes, so it has not
// seen it when its operator acknowledges.
TEST_F(ConsoleBrokerTest, AnotherConsolesAcknowledgementLeavesWhatItHadNotSeen) {
    TestConsole a(broker->port, dir.file("a.db"), "console-a", "Петров");
    TestConsole b(broker->port, dir.file("b.db"), "console-b", "Сидоров");
    Client east(broker->port, {});
    const auto fire = [&](int id, int address) {
        east.publish("kestrava/east/events",
                     loopEvent(id, 1797337218000 + id, address, true).dump());
    };
    const auto unacknowledged = [](TestConsole& c, int address) {
        for (const SiteAlarm& s : c.alarmsOf("east")) {
            if (s.alarm.address == address) {
                return !s.alarm.acknowledged;
            }
        }
        return false;
    };
    // Both subscribed: the first event reaches both.
    ASSERT_TRUE(a.until([&] {
        b.console->tick();
        return a.console->brokerState() == BrokerState::Connected &&
               b.console->brokerState() == BrokerState::Connected;
    }));
    std::this_thread::sleep_for(500ms);
    fire(1, 5);
    ASSERT_TRUE(a.until([&] { return unacknowledged(a, 5); }));
    ASSERT_TRUE(b.until([&] { return unacknowledged(b, 5); }));
    fire(2, 6);
    ASSERT_TRUE(b.until([&] { return unacknowledged(b, 6); }));
    a.console->acknowledge();
    ASSERT_TRUE(b.until([&] { return !unacknowledged(b, 5); }));
    EXPECT_TRUE(unacknowledged(b, 6));
    EXPECT_EQ(b.console->site("east")->unacknowledged, 1);
}

// The operator's reset reaches the device once, and names the operator in both journals; a
// site that takes no commands is refused at the console, with the reason.
TEST_F(ConsoleBrokerTest, AResetReachesTheDeviceOnceOnlyWhereTheSiteTakesCommands) {
    TestConsole console(broker->port, dir.file("central.db"), "console-a", "Иванов");
    auto north = site("north", true);
    ASSERT_TRUE(console.siteSays("north", [](const Site& s) {
        return s.online && s.takesCommands && s.devicesPresent == 1;
    }));
    ASSERT_TRUE(north->waitForLine("Обнаружен прибор"));
    // The site subscribes to its commands once it has claimed the site.
    std::this_thread::sleep_for(1s);
    const std::uint64_t before = sim.counters().commandsApplied[3];
    console.console->reset("north", 3);
    ASSERT_TRUE(console.until([&] { return !console.seen.results.empty(); }));
    EXPECT_TRUE(console.seen.results.front().ok) << console.seen.results.front().reason;
    EXPECT_EQ(console.seen.results.front().command, "reset 3");
    EXPECT_TRUE(sim.waitFor(
        [&](const zorvel_sim::Counters& c) { return c.commandsApplied[3] == before + 1; }, 20s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sim.counters().commandsApplied[3], before + 1);
    EXPECT_TRUE(console.seen.hasText("Объект north: отправлена команда reset 3 (Иванов)"));
    EXPECT_TRUE(north->waitForLine("reset 3 (Иванов)"));

    zorvel_sim::Simulator other;
    std::string error;
    ASSERT_TRUE(other.start(&error)) << error;
    auto south = site("south", false, &other);
    ASSERT_TRUE(console.siteSays("south", [](const Site& s) { return s.online; }));
    console.seen.results.clear();
    console.console->reset("south", 3);
    ASSERT_EQ(console.seen.results.size(), 1u);
    EXPECT_FALSE(console.seen.results.front().ok);
    EXPECT_EQ(console.seen.results.front().code, "takes_no_commands");
    EXPECT_NE(console.seen.results.front().reason.find("--mqtt-commands"), std::string::npos);
}

// What arrives together is journaled together: the backlog the broker kept for a closed
// console comes at once when it connects, and goes into the journal in a few commits, not one
// disk flush per event (which at a thousand sites' fires took the journal ten seconds and
// more), each event once and in the site's order.
TEST_F(ConsoleBrokerTest, WhatArrivesTogetherIsJournaledTogether) {
    broker->stop();
    const std::string unlimited = dir.path() + "/unlimited";
    mqtt_gateway::testing::run("mkdir -p " + unlimited);
    // The whole backlog at once, rather than twenty messages per acknowledgement.
    broker = std::make_unique<Broker>(unlimited, "allow_anonymous true\nmax_inflight_messages 0\n");
    const std::string central = dir.file("central.db");
    constexpr int kEvents = 300;
    Client east(broker->port, {"kestrava/east/events"});
    {
        TestConsole first(broker->port, central, "console-burst");
        ASSERT_TRUE(bothListening(first, east));
    }
    for (int id = 1; id <= kEvents; ++id) {
        east.publish("kestrava/east/events",
                     loopEvent(id, 1797337218000 + id, 1 + id % 8, id % 2 == 1).dump());
    }
    // Back from the broker: it has queued them all for the closed console too.
    ASSERT_TRUE(east.waitFor([](const std::vector<Received>& got) {
        return eventsOn(got, "east").size() == static_cast<std::size_t>(kEvents);
    }));

    TestConsole console(broker->port, central, "console-burst");
    ASSERT_TRUE(console.until([&] { return console.seen.eventsOf("east", kEvents) == 1; }));
    const std::uint64_t commits = console.console->journal()->commits();
    EXPECT_LE(commits, static_cast<std::uint64_t>(kEvents / 10)) << commits << " commits";
    std::int64_t expected = 1;
    journal::JournalReader(central).forEach({}, journal::Order::OldestFirst,
                                            [&](const journal::Entry& e) {
                                                if (e.site == "east") {
                                                    EXPECT_EQ(e.siteEventId, expected);
                                                    ++expected;
                                                }
                                                return true;
                                            });
    EXPECT_EQ(expected, kEvents + 1);
}

}  // namespace
}  // namespace central
