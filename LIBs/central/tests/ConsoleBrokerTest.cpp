#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "BrokerSupport.h"
#include "CliProcess.h"
#include "central/Console.h"
#include "journal/JournalReader.h"
#include "journal/TestSupport.h"
#include "zorvel_sim/Simulator.h"

// The console against Debian's mosquitto on a loopback port, each site the real headless
// monitor on a simulated installation.
namespace central {
namespace {

using namespace std::chrono_literals;
using journal::testing::TempDir;
using kestrava_cli::testing::CliProcess;
using mqtt_gateway::testing::Broker;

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

class ConsoleBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mqtt_gateway::testing::hasProgram("mosquitto")) {
            GTEST_SKIP() << "mosquitto is not installed";
        }
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        ASSERT_TRUE(sim.execute("add 3").ok);
        broker = std::make_unique<Broker>(dir.path());
    }
    void TearDown() override { sim.stop(); }

    std::unique_ptr<CliProcess> site(const std::string& name, bool commands,
                                     zorvel_sim::Simulator* on = nullptr) {
        std::vector<std::string> args = {
            "--port",    (on ? on : &sim)->portPath(),
            "--journal", dir.file(name + ".db"),
            "--mqtt",    "mqtt://127.0.0.1:" + std::to_string(broker->port),
            "--site",    name};
        if (commands) {
            args.push_back("--mqtt-commands");
        }
        auto cli = std::make_unique<CliProcess>(args);
        EXPECT_TRUE(cli->started());
        return cli;
    }

    static bool hasFire(const Site& s) { return s.worstActive == alarms::AlarmClass::Fire; }

    TempDir dir;
    zorvel_sim::Simulator sim;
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

}  // namespace
}  // namespace central
