#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "BrokerSupport.h"
#include "CliProcess.h"
#include "SiteOnBrokerTest.h"
#include "journal/JournalReader.h"
#include "journal/TestSupport.h"
#include "zorvel_sim/Simulator.h"
#include "zorvel_system/MessageId.h"

// The headless monitor with --mqtt, as a user runs it: the real program, a simulated
// installation on a pty and Debian's mosquitto on a loopback port.
namespace kestrava_cli::testing {
namespace {

using namespace std::chrono_literals;
using mqtt_gateway::testing::Broker;
using mqtt_gateway::testing::Client;
using mqtt_gateway::testing::Received;

std::string dump(const std::vector<Received>& all) {
    std::string text;
    for (const Received& r : all) {
        text += r.topic + " " + r.payload + "\n";
    }
    return text;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CliMqttTest : public mqtt_gateway::testing::SiteOnBrokerTest {
protected:
    std::vector<std::string> arguments(int port, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--port",    sim.portPath(),
                                         "--journal", dir.file("journal.db"),
                                         "--mqtt",    "mqtt://127.0.0.1:" + std::to_string(port),
                                         "--site",    "e2e"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
};

// States and events as documented, the password nowhere in the output, no command topic
// without --mqtt-commands, and a killed monitor shown offline by its last will.
TEST_F(CliMqttTest, StatesAndEventsArriveAndAKilledMonitorGoesOffline) {
    // Every subscription in the broker's log, to see what the monitor asked for.
    Broker broker(dir.path(), "allow_anonymous true\nlog_type all\n");
    Client watcher(broker.port, {"kestrava/e2e/#"});
    ASSERT_TRUE(watcher.waitSubscribed());
    CliProcess cli(arguments(broker.port, {"--mqtt-user", "guard"}),
                   {"KESTRAVA_MQTT_PASSWORD=never-shown-3141"});
    ASSERT_TRUE(cli.started());

    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return lastOn(got, "kestrava/e2e/status") == "online" &&
               anyOn(got, "kestrava/e2e/device/3", "\"present\":true");
    })) << dump(watcher.messages())
        << cli.errorText;
    EXPECT_EQ(lastOn(watcher.messages(), "kestrava/e2e/link"), "connected");

    ASSERT_TRUE(sim.execute("set 3 loop1=fire").ok);
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return anyOn(got, "kestrava/e2e/events", "Шлейф 1 - пожар") &&
               anyOn(got, "kestrava/e2e/device/3", "\"alarm_class\":\"fire\"");
    })) << fileText(dir.file("broker.log"));
    for (const Received& r : watcher.messages()) {
        if (r.topic == "kestrava/e2e/events" && r.payload.find("пожар") != std::string::npos) {
            const auto event = nlohmann::json::parse(r.payload);
            EXPECT_GT(event["id"].get<long long>(), 0);
            EXPECT_EQ(event["address"], 3);
        }
    }

    ASSERT_TRUE(cli.waitForLine("MQTT: подключено к брокеру"));
    EXPECT_EQ(fileText(dir.file("broker.log")).find("\tkestrava/e2e/command ("), std::string::npos);

    cli.signal(SIGKILL);
    ASSERT_TRUE(cli.wait().has_value());
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return lastOn(got, "kestrava/e2e/status") == "offline";
    }));
    for (const std::string& line : cli.lines) {
        EXPECT_EQ(line.find("never-shown-3141"), std::string::npos) << line;
    }
    EXPECT_EQ(cli.errorText.find("never-shown-3141"), std::string::npos);
}

TEST_F(CliMqttTest, CommandsReachTheBusOnlyWhenAllowedAndValid) {
    Broker broker(dir.path(), "allow_anonymous true\nlog_type all\n");
    Client watcher(broker.port, {"kestrava/e2e/command/result", "kestrava/e2e/status"});
    ASSERT_TRUE(watcher.waitSubscribed());
    CliProcess cli(arguments(broker.port, {"--mqtt-commands"}));
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.waitForLine("Обнаружен прибор"));
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return lastOn(got, "kestrava/e2e/status") == "online";
    }));
    // Subscribed once the broker's log says so.
    bool subscribed = false;
    for (int i = 0; i < 200 && !subscribed; ++i) {
        subscribed =
            fileText(dir.file("broker.log")).find("\tkestrava/e2e/command (") != std::string::npos;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(subscribed) << fileText(dir.file("broker.log"));

    const std::uint64_t before = sim.counters().commandsApplied[3];
    watcher.publish("kestrava/e2e/command", R"({"command":"reset","address":64})");
    watcher.publish("kestrava/e2e/command", R"({"command":"ack"})");
    watcher.publish("kestrava/e2e/command", R"({"command":"reset","address":3})");
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        int results = 0;
        for (const Received& r : got) {
            results += r.topic == "kestrava/e2e/command/result";
        }
        return results == 3;
    }));
    std::vector<nlohmann::json> results;
    for (const Received& r : watcher.messages()) {
        if (r.topic == "kestrava/e2e/command/result") {
            results.push_back(nlohmann::json::parse(r.payload));
        }
    }
    EXPECT_EQ(results[0]["ok"], false);
    EXPECT_EQ(results[1]["ok"], true);
    EXPECT_EQ(results[1]["command"], "ack");
    EXPECT_TRUE(cli.waitForLine("Квитировано"));
    EXPECT_EQ(results[2]["ok"], true);
    EXPECT_EQ(results[2]["command"], "reset 3");
    // The reset, and only it: the refused ones sent nothing.
    EXPECT_TRUE(sim.waitFor(
        [&](const zorvel_sim::Counters& c) { return c.commandsApplied[3] == before + 1; }, 20s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sim.counters().commandsApplied[3], before + 1);
    EXPECT_EQ(sim.counters().commandsApplied[64], 0u);

    cli.signal(SIGTERM);
    EXPECT_EQ(cli.wait(), 0);
    EXPECT_EQ(lastOn(watcher.messages(), "kestrava/e2e/status"), "offline");
}

std::vector<nlohmann::json> resultsOf(const std::vector<Received>& all) {
    std::vector<nlohmann::json> results;
    for (const Received& r : all) {
        if (r.topic == "kestrava/e2e/command/result") {
            results.push_back(nlohmann::json::parse(r.payload));
        }
    }
    return results;
}

bool waitSubscribedToCommands(const std::string& brokerLog) {
    for (int i = 0; i < 200; ++i) {
        if (fileText(brokerLog).find("\tkestrava/e2e/command (") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The record never shows what a command from the broker did before the command itself: each
// acknowledgement it sends is journaled as received before the acknowledgement it makes.
TEST_F(CliMqttTest, ACommandFromTheBrokerIsJournaledBeforeWhatItDoes) {
    Broker broker(dir.path(), "allow_anonymous true\nlog_type all\n");
    Client watcher(broker.port, {"kestrava/e2e/command/result"});
    ASSERT_TRUE(watcher.waitSubscribed());
    CliProcess cli(arguments(broker.port, {"--mqtt-commands"}));
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.waitForLine("Обнаружен прибор"));
    ASSERT_TRUE(waitSubscribedToCommands(dir.file("broker.log")))
        << fileText(dir.file("broker.log"));

    // Each one a chance for the monitor's loop to act before the gateway has journaled it.
    constexpr int kAcks = 30;
    for (int i = 0; i < kAcks; ++i) {
        watcher.publish("kestrava/e2e/command", R"({"command":"ack"})");
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        int results = 0;
        for (const Received& r : got) {
            results += r.topic == "kestrava/e2e/command/result";
        }
        return results == kAcks;
    }));
    cli.signal(SIGTERM);
    ASSERT_EQ(cli.wait(), 0);

    int received = 0;
    int acknowledged = 0;
    journal::JournalReader(dir.file("journal.db"))
        .forEach({}, journal::Order::OldestFirst, [&](const journal::Entry& e) {
            if (e.message == zorvel_system::message::MqttCommandReceived) {
                ++received;
            } else if (e.message == zorvel_system::message::AlarmsAcknowledged) {
                ++acknowledged;
                EXPECT_LE(acknowledged, received) << "row " << e.id << ": " << e.text;
            }
            return true;
        });
    // A repeat that came while one still waited merged into it: one row each way.
    EXPECT_EQ(acknowledged, received);
    EXPECT_GT(received, 0);
}

// Commands from the broker never hold up polling: repeats merge into the one waiting, at most
// a few wait, and a poll goes between two commands.
TEST_F(CliMqttTest, AFloodOfCommandsNeverStopsPolling) {
    Broker broker(dir.path(), "allow_anonymous true\nlog_type all\n");
    Client watcher(broker.port, {"kestrava/e2e/command/result"});
    ASSERT_TRUE(watcher.waitSubscribed());
    ASSERT_TRUE(sim.execute("add 2").ok);
    CliProcess cli(arguments(broker.port, {"--mqtt-commands"}));
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.waitForLine("Обнаружен прибор"));
    ASSERT_TRUE(waitSubscribedToCommands(dir.file("broker.log")));

    const zorvel_sim::Counters before = sim.counters();
    std::size_t sent = 0;
    for (int i = 0; i < 1000; ++i, ++sent) {
        watcher.publish("kestrava/e2e/command", R"({"command":"reset","address":2})");
    }
    for (int address = 0; address < 64; ++address, ++sent) {
        watcher.publish("kestrava/e2e/command",
                        R"({"command":"reset","address":)" + std::to_string(address) + "}");
    }
    ASSERT_TRUE(
        watcher.waitFor([&](const std::vector<Received>& got) { return got.size() == sent; }, 60s));
    int refused = 0;
    for (const nlohmann::json& r : resultsOf(watcher.messages())) {
        if (r["ok"] == false) {
            ++refused;
            // Refused while too many wait for the bus, or dropped before they could be read
            // (a slow monitor, as under a sanitizer): either way the sender is told why.
            const std::string reason = r["reason"].get<std::string>();
            EXPECT_TRUE(reason.find("ждут отправки") != std::string::npos ||
                        reason.find("лишние отброшены") != std::string::npos)
                << r.dump();
        }
    }
    EXPECT_GT(refused, 0);
    // Every command that was taken has reached the bus once polling let it.
    std::this_thread::sleep_for(3s);
    while (cli.waitForLine("\x01never", 100ms)) {
    }
    const zorvel_sim::Counters after = sim.counters();
    std::uint64_t commands = 0;
    std::uint64_t polls = 0;
    for (int a = 0; a < zorvel_sim::Counters::kAddresses; ++a) {
        commands += after.commandsApplied[a] + after.commandsRejected[a] -
                    before.commandsApplied[a] - before.commandsRejected[a];
        polls += after.queries[a] - before.queries[a];
    }
    EXPECT_LT(after.commandsApplied[2] - before.commandsApplied[2], 100u);
    EXPECT_LE(commands, polls + 1) << "commands " << commands << ", polls " << polls;
    EXPECT_GT(after.queries[3], before.queries[3]);
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.wait(), 0);
}

// What Home Assistant shows, by its own discovery configs and a real Jinja2 over the retained
// messages the monitor really published: a fire stays a fire until the device is unavailable.
TEST_F(CliMqttTest, HomeAssistantNeverShowsTheFireOfADeviceThatStoppedAnsweringAsClear) {
    Broker broker(dir.path(), "allow_anonymous true\n");
    Client watcher(broker.port, {"kestrava/e2e/#"});
    ASSERT_TRUE(watcher.waitSubscribed());
    ASSERT_TRUE(sim.execute("add 4").ok);
    CliProcess cli(arguments(broker.port));
    ASSERT_TRUE(cli.started());
    const auto shown = [&]() {
        Client late(broker.port, {"#"});
        EXPECT_TRUE(late.waitSubscribed());
        std::this_thread::sleep_for(700ms);
        nlohmann::json retained = nlohmann::json::object();
        for (const Received& r : late.messages()) {
            if (r.retain) {
                retained[r.topic] = r.payload;
            }
        }
        std::ofstream(dir.file("retained.json")) << retained.dump();
        const std::string command = std::string(KESTRAVA_PYTHON3) + " " + KESTRAVA_HA_RENDER + " " +
                                    dir.file("retained.json") + " > " + dir.file("shown.json");
        EXPECT_EQ(std::system(command.c_str()), 0)
            << "Home Assistant's templates need python3-jinja2 (scripts/setup.sh installs it)";
        return nlohmann::json::parse(fileText(dir.file("shown.json")));
    };

    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return anyOn(got, "kestrava/e2e/device/3", "\"present\":true") &&
               anyOn(got, "kestrava/e2e/device/4", "\"present\":true");
    })) << dump(watcher.messages());
    ASSERT_TRUE(sim.execute("set 3 loop1=fire loop2=break").ok);
    ASSERT_TRUE(sim.execute("set 4 loop1=fire tamper=1").ok);
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        const std::string three = lastOn(got, "kestrava/e2e/device/3");
        const std::string four = lastOn(got, "kestrava/e2e/device/4");
        return three.find("\"fault\":true") != std::string::npos &&
               four.find("\"tamper\":true") != std::string::npos &&
               four.find("\"fire\":true") != std::string::npos;
    })) << dump(watcher.messages());
    nlohmann::json now = shown();
    SCOPED_TRACE(now.dump());
    // Each sensor from its own condition: the fire hides neither the fault nor the tamper.
    EXPECT_EQ(now["kestrava_e2e_3_fire"], "on");
    EXPECT_EQ(now["kestrava_e2e_3_problem"], "on");
    EXPECT_EQ(now["kestrava_e2e_3_alarm"], "off");
    EXPECT_EQ(now["kestrava_e2e_3_connectivity"], "on");
    EXPECT_EQ(now["kestrava_e2e_4_fire"], "on");
    EXPECT_EQ(now["kestrava_e2e_4_alarm"], "on");
    EXPECT_EQ(now["kestrava_e2e_4_tamper"], "on");

    ASSERT_TRUE(sim.execute("silent 3").ok);
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return lastOn(got, "kestrava/e2e/device/3").find("\"present\":false") != std::string::npos;
    })) << dump(watcher.messages());
    now = shown();
    SCOPED_TRACE(now.dump());
    EXPECT_EQ(now["kestrava_e2e_3_fire"], "unavailable");
    EXPECT_EQ(now["kestrava_e2e_3_problem"], "unavailable");
    EXPECT_EQ(now["kestrava_e2e_3_connectivity"], "off");
    EXPECT_EQ(now["kestrava_e2e_4_fire"], "on");

    cli.signal(SIGTERM);
    EXPECT_EQ(cli.wait(), 0);
    now = shown();
    for (const auto& [id, state] : now.items()) {
        EXPECT_EQ(state, "unavailable") << id;
    }
}

// --reconnect: the retained link topic follows the converter out and back, and the return is
// an event of its own.
TEST_F(CliMqttTest, WithReconnectTheLinkTopicGoesLostAndConnectedAgain) {
    zorvel_sim::SimulatorOptions options;
    options.linkPath = dir.file("zorvel");
    zorvel_sim::Simulator plugged(options);
    std::string error;
    ASSERT_TRUE(plugged.start(&error)) << error;
    ASSERT_TRUE(plugged.execute("add 3").ok);
    Broker broker(dir.path(), "allow_anonymous true\n");
    Client watcher(broker.port, {"kestrava/e2e/#"});
    ASSERT_TRUE(watcher.waitSubscribed());
    CliProcess cli({"--port", options.linkPath, "--reconnect", "--journal", dir.file("journal.db"),
                    "--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker.port), "--site", "e2e"});
    const auto linkIs = [&](const std::string& state) {
        return watcher.waitFor([&](const std::vector<Received>& got) {
            return lastOn(got, "kestrava/e2e/link") == state;
        });
    };
    ASSERT_TRUE(linkIs("connected")) << dump(watcher.messages()) << cli.errorText;
    ASSERT_TRUE(plugged.execute("unplug").ok);
    ASSERT_TRUE(linkIs("lost")) << dump(watcher.messages()) << cli.errorText;
    ASSERT_TRUE(plugged.execute("replug").ok);
    ASSERT_TRUE(linkIs("connected")) << dump(watcher.messages()) << cli.errorText;
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return anyOn(got, "kestrava/e2e/events", "\"kind\":\"reconnect\"");
    })) << dump(watcher.messages());
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.wait(), 0) << cli.errorText;
    plugged.stop();
}

TEST_F(CliMqttTest, AnUnreachableBrokerNeverStopsMonitoring) {
    const int nobody = mqtt_gateway::testing::freePort();
    CliProcess cli(arguments(nobody));
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.waitForLine("нет связи с брокером"));
    ASSERT_TRUE(cli.waitForLine("Обнаружен прибор"));
    ASSERT_TRUE(sim.execute("set 3 loop1=fire").ok);
    ASSERT_TRUE(cli.waitForLine("Шлейф 1 - пожар"));
    int outages = 0;
    for (const std::string& line : cli.lines) {
        outages += line.find("нет связи с брокером") != std::string::npos;
    }
    // One message for the whole outage, however many attempts failed meanwhile.
    EXPECT_EQ(outages, 1);
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.wait(), 0);
}

TEST_F(CliMqttTest, SettingsThatCannotWorkEndTheRunWithTheReason) {
    std::ofstream(dir.file("ca.pem")) << "not a certificate\n";
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{"--mqtt", "http://127.0.0.1"}, "mqtt://"},
        {{"--mqtt", "mqtt://127.0.0.1", "--site", "a/b"}, "--site: takes Latin letters"},
        {{"--mqtt", "mqtt://127.0.0.1", "--site", "север"}, "--site: takes Latin letters"},
        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-user", "u", "--mqtt-password-file", dir.path()},
         "--mqtt-password-file: cannot be read: it is not a file"},
        {{"--mqtt", "mqtts://north:secret@127.0.0.1"}, "no user, password or path"},
        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-user", "u", "--mqtt-password-file",
          dir.file("none")},
         "--mqtt-password-file: cannot be read: no such file"},
        {{"--mqtt", "mqtts://127.0.0.1", "--mqtt-ca", dir.file("missing.pem")},
         "--mqtt-ca: cannot be read: no such file"},
        {{"--mqtt", "mqtt://127.0.0.1", "--no-journal"}, "--no-journal"},
        {{"--mqtt-commands"}, "--mqtt URL"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--port", sim.portPath(), "--journal", dir.file("j.db")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.args.back() == "--no-journal") {
            args.erase(args.begin() + 2, args.begin() + 4);
        }
        CliProcess cli(args);
        ASSERT_TRUE(cli.started());
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        EXPECT_EQ(cli.wait(), 1);
        EXPECT_NE(cli.errorText.find(c.reason), std::string::npos) << cli.errorText;
        EXPECT_EQ(cli.errorText.find("secret"), std::string::npos) << cli.errorText;
    }
    // Nothing was polled: the settings are checked before the port is used.
    EXPECT_EQ(sim.counters().queries[3], 0u);
}

}  // namespace
}  // namespace kestrava_cli::testing
