#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "BrokerSupport.h"
#include "CliProcess.h"
#include "journal/TestSupport.h"
#include "zorvel_sim/Simulator.h"

// The headless monitor with --mqtt, as a user runs it: the real program, a simulated
// installation on a pty and Debian's mosquitto on a loopback port.
namespace kestrava_cli::testing {
namespace {

using namespace std::chrono_literals;
using journal::testing::TempDir;
using mqtt_gateway::testing::Broker;
using mqtt_gateway::testing::Client;
using mqtt_gateway::testing::Received;

std::string lastOn(const std::vector<Received>& all, const std::string& topic) {
    std::string last;
    for (const Received& r : all) {
        if (r.topic == topic) {
            last = r.payload;
        }
    }
    return last;
}

bool anyOn(const std::vector<Received>& all, const std::string& topic, const std::string& part) {
    for (const Received& r : all) {
        if (r.topic == topic && r.payload.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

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

class CliMqttTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mqtt_gateway::testing::hasProgram("mosquitto")) {
            GTEST_SKIP() << "mosquitto is not installed";
        }
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        ASSERT_TRUE(sim.execute("add 3").ok);
    }
    void TearDown() override { sim.stop(); }

    std::vector<std::string> arguments(int port, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--port",    sim.portPath(),
                                         "--journal", dir.file("journal.db"),
                                         "--mqtt",    "mqtt://127.0.0.1:" + std::to_string(port),
                                         "--site",    "e2e"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    TempDir dir;
    zorvel_sim::Simulator sim;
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
        const char* reason;
    };
    const std::vector<Case> cases = {
        {{"--mqtt", "http://127.0.0.1"}, "mqtt://"},
        {{"--mqtt", "mqtt://127.0.0.1", "--site", "a/b"}, "буквы, цифры"},
        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-user", "u", "--mqtt-password-file",
          dir.file("none")},
         "файл пароля"},
        {{"--mqtt", "mqtts://127.0.0.1", "--mqtt-ca", dir.file("missing.pem")}, "сертификат CA"},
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
    }
    // Nothing was polled: the settings are checked before the port is used.
    EXPECT_EQ(sim.counters().queries[3], 0u);
}

}  // namespace
}  // namespace kestrava_cli::testing
