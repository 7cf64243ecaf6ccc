// One scenario played through the window and through kestrava-cli: the two front-ends of one
// monitoring session must leave the same journal and publish the same site on their brokers.
// Both play against the simulator on a real pty behind a link, each with a broker of its own,
// the same site name, the same simulator seed and the same steps, each step awaited on the
// broker before the next is played.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <signal.h>
#include <QAction>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AlarmSound.h"
#include "BrokerSupport.h"
#include "CliProcess.h"
#include "QtBrokerSupport.h"
#include "ReportSettings.h"
#include "WindowFixture.h"
#include "WindowJournal.h"

using kestrava_cli::testing::CliProcess;
using mqtt_gateway::testing::Broker;
using mqtt_gateway::testing::Client;
using mqtt_gateway::testing::Received;

namespace {

const std::string kSite = "same";
const std::string kTopics = "kestrava/" + kSite + "/#";
const std::string kEndOfRetained = "kestrava-test/end-of-retained";
// A step may take a while on a loaded machine; what ends the wait is a long time in which
// nothing new arrived on the broker, never the time the step took.
constexpr qint64 kNoProgressMs = 60000;

// Every subscription in the broker's log: a command is sent once the monitor listens.
const std::string kBrokerSettings = "allow_anonymous true\nlog_type all\n";

std::string brokerLog(const QTemporaryDir& dir) {
    return dir.filePath(QStringLiteral("broker.log")).toStdString();
}

class SilentSound : public AlarmSoundOutput {
public:
    bool play(alarms::AlarmClass) override { return true; }
    void stop() override {}
};

// A journal row as the two programs must agree on it, with its id.
struct Row {
    std::int64_t id = 0;
    nlohmann::json fields;  // kind, address, number, state, text, message, arguments
};

std::vector<Row> journalRows(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    SQLite::Statement query(db,
                            "SELECT id, kind, address, number, state, text, message, arguments "
                            "FROM events ORDER BY id");
    std::vector<Row> rows;
    while (query.executeStep()) {
        Row row{query.getColumn(0).getInt64(), nlohmann::json::object()};
        for (int i = 1; i < query.getColumnCount(); ++i) {
            const SQLite::Column c = query.getColumn(i);
            nlohmann::json& field = row.fields[c.getName()];
            if (c.isInteger()) {
                field = c.getInt64();
            } else if (!c.isNull()) {
                field = c.getString();
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// What one run left behind, made comparable: one text per journal row, and per topic what was
// published on it live and what the broker kept.
struct Record {
    std::vector<std::string> rows;
    std::map<std::string, std::vector<std::string>> live;
    std::map<std::string, std::string> retained;
};

// The one place that decides what may differ between the two runs; nothing else may:
// - when: an event's time, a device state's change, the monitor's start, the time that starts
//   an event's line;
// - which run: the journal's session, the monitor's id, the host and machine, the program;
// - the test's own brokers, one per run on a free port: that port wherever it is named;
// - the run's own folder, where the converter's link is: wherever it is named (the wait for
//   the lost converter names its port);
// - when the broker answered: the connection to it is made on a thread of its own while
//   polling starts, so its journal row may come before or after the first rows of the bus.
//   Those rows are compared apart, after the others, and the journal's ids in the events
//   published are compared as positions in that order.
class Normaliser {
public:
    Normaliser(int brokerPort, const std::string& folder, const std::vector<Row>& journal)
        : broker("127.0.0.1:" + std::to_string(brokerPort)), folder(folder) {
        std::vector<const Row*> ordered;
        for (const Row& row : journal) {
            if (!whenTheBrokerAnswered(row.fields)) {
                ordered.push_back(&row);
            }
        }
        for (const Row& row : journal) {
            if (whenTheBrokerAnswered(row.fields)) {
                ordered.push_back(&row);
            }
        }
        for (const Row* row : ordered) {
            position[row->id] = static_cast<std::int64_t>(rows.size()) + 1;
            rows.push_back(normalised(row->fields).dump());
        }
    }

    std::vector<std::string> rows;

    std::string payload(const std::string& topic, const std::string& text) const {
        auto value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_discarded()) {
            return withoutRun(text);
        }
        value = normalised(value);
        if (topic == "kestrava/" + kSite + "/monitor") {
            value.erase("id");
        }
        if (topic == "kestrava/" + kSite + "/events" && value.contains("id") &&
            value["id"].is_number_integer()) {
            const auto at = position.find(value["id"].get<std::int64_t>());
            value["id"] = at == position.end() ? nlohmann::json("not in the journal")
                                               : nlohmann::json(at->second);
        }
        return value.dump();
    }

    // The position in the compared order of a published event; 0 for anything else.
    static std::int64_t positionOf(const std::string& normalisedPayload) {
        const auto value = nlohmann::json::parse(normalisedPayload, nullptr, false);
        return value.is_object() && value.contains("id") && value["id"].is_number_integer()
                   ? value["id"].get<std::int64_t>()
                   : 0;
    }

private:
    static bool whenTheBrokerAnswered(const nlohmann::json& fields) {
        return fields.value("message", nlohmann::json()) == "mqtt_connected";
    }

    std::string withoutRun(std::string text) const {
        for (std::size_t at; (at = text.find(broker)) != std::string::npos;) {
            text.replace(at, broker.size(), "127.0.0.1:BROKER");
        }
        for (std::size_t at; (at = text.find(folder)) != std::string::npos;) {
            text.replace(at, folder.size(), "FOLDER");
        }
        return text;
    }

    nlohmann::json normalised(const nlohmann::json& value) const {
        static const std::set<std::string> runFields = {
            "time_ms", "time", "changed_ms", "changed", "started_ms",
            "session", "host", "machine",    "program",
        };
        if (value.is_object()) {
            nlohmann::json kept = nlohmann::json::object();
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (runFields.count(it.key()) == 0) {
                    kept[it.key()] = normalised(it.value());
                }
            }
            // An event's line starts with its time in brackets.
            if (kept.contains("line") && kept["line"].is_string()) {
                const std::string line = kept["line"];
                if (line.rfind('[', 0) == 0 && line.find("] ") != std::string::npos) {
                    kept["line"] = line.substr(line.find("] ") + 2);
                }
            }
            return kept;
        }
        if (value.is_array()) {
            nlohmann::json items = nlohmann::json::array();
            for (const auto& item : value) {
                items.push_back(normalised(item));
            }
            return items;
        }
        if (value.is_string()) {
            // The journal keeps a message's arguments as JSON text.
            const std::string text = value.get<std::string>();
            const auto inner = nlohmann::json::parse(text, nullptr, false);
            if (!inner.is_discarded() && (inner.is_array() || inner.is_object())) {
                return normalised(inner).dump();
            }
            return withoutRun(text);
        }
        return value;
    }

    std::string broker;
    std::string folder;
    std::map<std::int64_t, std::int64_t> position;
};

// The run's record. The events it published must come in the journal's order, each once:
// checked here, before they are put into the compared order.
Record recordOf(const Normaliser& normaliser, const std::vector<Received>& live,
                const std::vector<Received>& retained, std::string* failed) {
    const std::string eventsTopic = "kestrava/" + kSite + "/events";
    Record record;
    record.rows = normaliser.rows;
    std::int64_t lastId = 0;
    for (const Received& r : live) {
        record.live[r.topic].push_back(normaliser.payload(r.topic, r.payload));
        if (r.topic == eventsTopic) {
            const auto e = nlohmann::json::parse(r.payload, nullptr, false);
            const std::int64_t id = e.is_object() ? e.value("id", std::int64_t{0}) : 0;
            if (id <= lastId) {
                *failed = "an event published out of the journal's order or twice: " + r.payload;
            }
            lastId = id;
        }
    }
    auto& published = record.live[eventsTopic];
    std::stable_sort(published.begin(), published.end(),
                     [](const std::string& a, const std::string& b) {
                         return Normaliser::positionOf(a) < Normaliser::positionOf(b);
                     });
    for (const Received& r : retained) {
        if (r.retain) {
            record.retained[r.topic] = normaliser.payload(r.topic, r.payload);
        }
    }
    return record;
}

bool anyEvent(const std::vector<Received>& all,
              const std::function<bool(const nlohmann::json&)>& is) {
    for (const Received& r : all) {
        if (r.topic == "kestrava/" + kSite + "/events") {
            const auto event = nlohmann::json::parse(r.payload, nullptr, false);
            if (!event.is_discarded() && is(event)) {
                return true;
            }
        }
    }
    return false;
}

int countOn(const std::vector<Received>& all, const std::string& topic, const std::string& part) {
    int n = 0;
    for (const Received& r : all) {
        n += r.topic == topic && r.payload.find(part) != std::string::npos;
    }
    return n;
}

std::string topic(const std::string& rest) {
    return "kestrava/" + kSite + "/" + rest;
}

// Waits, turning the event loop (the window's engine threads wait for it), until `done` holds
// for what the watcher has received; false after kNoProgressMs without a new message.
// `pump` keeps a child's output read meanwhile.
bool settle(Client& watcher, const std::function<bool(const std::vector<Received>&)>& done,
            const std::function<void()>& pump = {}) {
    QElapsedTimer quiet;
    quiet.start();
    std::size_t seen = 0;
    for (;;) {
        const std::vector<Received> got = watcher.messages();
        if (done(got)) {
            return true;
        }
        if (got.size() != seen) {
            seen = got.size();
            quiet.restart();
        } else if (quiet.elapsed() > kNoProgressMs) {
            return false;
        }
        if (pump) {
            pump();
        }
        QTest::qWait(20);
    }
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string dump(const std::vector<Received>& all) {
    std::string text;
    for (const Received& r : all) {
        text += r.topic + " " + r.payload + "\n";
    }
    return text;
}

// The scenario, step by step, each awaited on the broker. `sim` plays the installation,
// `watcher` sees the site. The caller has the monitor started and stops it afterwards.
// `acknowledge` is the operator's own acknowledgement at the front-end.
bool playScenario(zorvel_sim::Simulator& sim, Client& watcher, const std::string& brokerLog,
                  const std::function<void()>& pump, const std::function<void()>& acknowledge,
                  std::string* failed) {
    const auto step = [&](const char* what, const std::string& command,
                          const std::function<bool(const std::vector<Received>&)>& done) {
        if (!command.empty() && !sim.execute(command).ok) {
            *failed = std::string(what) + ": the simulator refused " + command;
            return false;
        }
        if (!settle(watcher, done, pump)) {
            *failed = std::string(what) + ": nothing more arrived\n" + dump(watcher.messages());
            return false;
        }
        return true;
    };
    // An event of this kind for this address (and loop or line, when given) was published.
    const auto event = [](int address, const std::string& kind, int number = 0) {
        return [=](const std::vector<Received>& got) {
            return anyEvent(got, [&](const nlohmann::json& e) {
                return e.value("kind", nlohmann::json()) == kind &&
                       e.value("address", nlohmann::json()) == address &&
                       (number == 0 || e.value("number", nlohmann::json()) == number);
            });
        };
    };
    // An event of the monitor's own (no address) of this kind was published.
    const auto own = [](const std::string& kind) {
        return [=](const std::vector<Received>& got) {
            return anyEvent(got, [&](const nlohmann::json& e) {
                return e.value("kind", nlohmann::json()) == kind;
            });
        };
    };
    const auto events = [](const std::vector<Received>& got, int address, const std::string& kind) {
        int n = 0;
        for (const Received& r : got) {
            const auto e = nlohmann::json::parse(r.payload, nullptr, false);
            n += r.topic == topic("events") && e.is_object() &&
                 e.value("kind", nlohmann::json()) == kind &&
                 e.value("address", nlohmann::json()) == address;
        }
        return n;
    };
    // Found and their types read `times` times: that search of the bus is over.
    const auto foundAgain = [&](int times) {
        return [&, times](const std::vector<Received>& got) {
            return lastOn(got, topic("status")) == "online" &&
                   events(got, 3, "device_type") >= times && events(got, 5, "device_type") >= times;
        };
    };
    const auto found = foundAgain(1);
    // A reset as a central console sends it, once the monitor listens for commands; done when
    // its result is published and the command has gone to the bus. It goes to an address where
    // nothing answers: whether a device's answer came in time is the loaded machine's timing,
    // the same for both programs, and would make the record differ by chance.
    const auto command = [&](const char* what, const std::string& payload,
                             const std::string& result, int address) {
        const std::string subscribed = "\t" + topic("command") + " (";
        if (!settle(
                watcher,
                [&](const std::vector<Received>&) {
                    return fileText(brokerLog).find(subscribed) != std::string::npos;
                },
                pump)) {
            *failed = std::string(what) + ": the monitor never subscribed to commands";
            return false;
        }
        const std::vector<Received> before = watcher.messages();
        const int results = countOn(before, topic("command/result"), result);
        const int sent = events(before, address, "command");
        watcher.publish(topic("command"), payload);
        return step(what, "", [&](const std::vector<Received>& got) {
            return countOn(got, topic("command/result"), result) > results &&
                   events(got, address, "command") > sent;
        });
    };
    bool acknowledged = false;
    return step("devices found", "", found) &&
           step("fire", "set 3 loop1=fire", event(3, "loop", 1)) &&
           step("tamper", "set 5 tamper=1", event(5, "tamper")) &&
           step("fault", "set 5 loop2=break", event(5, "loop", 2)) &&
           command("reset", R"({"command":"reset","address":7})", "reset 7", 7) &&
           // The converter is pulled out and plugged back in: waited for, reopened, and the bus
           // searched anew, without anybody's click.
           step("converter lost", "unplug", own("disconnect")) &&
           step("converter back", "replug",
                [&](const std::vector<Received>& got) {
                    return own("reconnect")(got) && foundAgain(2)(got);
                }) &&
           step("acknowledged by the operator", "", [&](const std::vector<Received>& got) {
               if (!std::exchange(acknowledged, true)) {
                   acknowledge();
               }
               return anyEvent(got, [](const nlohmann::json& e) {
                   return e.value("kind", nlohmann::json()) == "ack";
               });
           });
}

}  // namespace

class TestSameRecord : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        USE_OWN_FOLDER(settingsDir);
        SKIP_WITHOUT_MOSQUITTO();
    }

    void theWindowAndTheHeadlessMonitorLeaveTheSameRecord() {
        Record window = throughTheWindow();
        if (QTest::currentTestFailed()) {
            return;
        }
        Record cli = throughKestravaCli();
        if (QTest::currentTestFailed()) {
            return;
        }
        compare("journal row", window.rows, cli.rows);
        std::set<std::string> topics;
        for (const auto& [t, payloads] : window.live) {
            topics.insert(t);
        }
        for (const auto& [t, payloads] : cli.live) {
            topics.insert(t);
        }
        for (const std::string& t : topics) {
            compare("live on " + t, window.live[t], cli.live[t]);
        }
        compare("retained", flatten(window.retained), flatten(cli.retained));
    }

private:
    static zorvel_sim::SimulatorOptions simulatorOptions(const QTemporaryDir& dir) {
        zorvel_sim::SimulatorOptions options;
        options.linkPath = dir.filePath(QStringLiteral("converter")).toStdString();
        options.seed = 24;
        return options;
    }

    Record throughTheWindow() {
        Record record;
        QTemporaryDir dir;
        if (!dir.isValid()) {
            QTest::qFail("no temporary folder", __FILE__, __LINE__);
            return record;
        }
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        Broker broker(dir.path().toStdString(), kBrokerSettings);
        ReportSettings reports;
        reports.mqtt.url = "mqtt://127.0.0.1:" + std::to_string(broker.port);
        reports.mqtt.site = kSite;
        reports.mqtt.commands = true;
        {
            QSettings settings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
            settings.clear();
            reports.save(settings);
        }
        Client watcher(broker.port, {kTopics});
        if (!watcher.waitSubscribed()) {
            QTest::qFail("the watcher did not subscribe", __FILE__, __LINE__);
            return record;
        }
        {
            WindowFixture f({"3", "5"}, simulatorOptions(dir));
            f.window =
                std::make_unique<MainWindow>(nullptr,
                                             PortLists{[] { return std::vector<std::string>{}; },
                                                       [] { return std::vector<std::string>{}; }},
                                             std::make_unique<SilentSound>());
            f.window->startUp(true, dir.filePath(QStringLiteral("converter")), false);
            std::string failed;
            if (!playScenario(
                    f.sim, watcher, brokerLog(dir), {},
                    [&f] { f.action("acknowledge")->trigger(); }, &failed)) {
                QTest::qFail((failed + "\nthe window's log:\n" + f.log().toStdString()).c_str(),
                             __FILE__, __LINE__);
                return record;
            }
            // The end of the program takes the site off the broker, as kestrava-cli's does.
            f.window.reset();
            if (!settle(watcher, [](const std::vector<Received>& got) {
                    return lastOn(got, topic("status")) == "offline";
                })) {
                QTest::qFail("the window did not go offline", __FILE__, __LINE__);
                return record;
            }
        }
        const Normaliser normaliser(broker.port, dir.path().toStdString(),
                                    journalRows(WindowJournal::defaultPath().toStdString()));
        std::string failed;
        record = recordOf(normaliser, watcher.messages(), retained(broker.port), &failed);
        if (!failed.empty()) {
            QTest::qFail(("the window: " + failed).c_str(), __FILE__, __LINE__);
        }
        return record;
    }

    Record throughKestravaCli() {
        Record record;
        QTemporaryDir dir;
        if (!dir.isValid()) {
            QTest::qFail("no temporary folder", __FILE__, __LINE__);
            return record;
        }
        Broker broker(dir.path().toStdString(), kBrokerSettings);
        Client watcher(broker.port, {kTopics});
        if (!watcher.waitSubscribed()) {
            QTest::qFail("the watcher did not subscribe", __FILE__, __LINE__);
            return record;
        }
        const std::string journal = dir.filePath(QStringLiteral("journal.db")).toStdString();
        zorvel_sim::Simulator sim(simulatorOptions(dir));
        startInstallation(sim, {"3", "5"});
        {
            CliProcess cli(
                {"--port", dir.filePath(QStringLiteral("converter")).toStdString(), "--reconnect",
                 "--journal", journal, "--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker.port),
                 "--site", kSite, "--mqtt-commands"},
                {"XDG_DATA_HOME=" + dir.filePath(QStringLiteral("data")).toStdString()});
            const auto pump = [&cli] {
                cli.waitForOutput([](const std::vector<std::string>&) { return false; },
                                  std::chrono::milliseconds(1));
            };
            std::string failed;
            if (!playScenario(
                    sim, watcher, brokerLog(dir), pump, [&cli] { cli.send("ack"); }, &failed)) {
                QTest::qFail((failed + "\n" + cli.errorText).c_str(), __FILE__, __LINE__);
                return record;
            }
            cli.signal(SIGTERM);
            if (cli.wait(std::chrono::seconds(60)) != 0) {
                QTest::qFail(("kestrava-cli did not end well\n" + cli.errorText).c_str(), __FILE__,
                             __LINE__);
                return record;
            }
        }
        sim.stop();
        const Normaliser normaliser(broker.port, dir.path().toStdString(), journalRows(journal));
        std::string failed;
        record = recordOf(normaliser, watcher.messages(), retained(broker.port), &failed);
        if (!failed.empty()) {
            QTest::qFail(("kestrava-cli: " + failed).c_str(), __FILE__, __LINE__);
        }
        return record;
    }

    // What the broker keeps for the site, as a subscriber that comes now gets it. The broker
    // sends what it keeps as it grants the subscription, so a message this subscriber
    // publishes afterwards comes back after all of it.
    static std::vector<Received> retained(int port) {
        Client late(port, {kTopics, kEndOfRetained});
        if (!late.waitSubscribed()) {
            QTest::qFail("the late subscriber did not subscribe", __FILE__, __LINE__);
            return {};
        }
        late.publish(kEndOfRetained, "end");
        if (!late.waitFor(
                [](const std::vector<Received>& got) {
                    return !got.empty() && got.back().topic == kEndOfRetained;
                },
                std::chrono::seconds(60))) {
            QTest::qFail("the broker's retained messages did not end", __FILE__, __LINE__);
        }
        return late.messages();
    }

    static std::vector<std::string> flatten(const std::map<std::string, std::string>& all) {
        std::vector<std::string> lines;
        for (const auto& [t, payload] : all) {
            lines.push_back(t + " " + payload);
        }
        return lines;
    }

    // Fails with where the two part: a few lines either side of the first difference.
    static void compare(const std::string& what, const std::vector<std::string>& window,
                        const std::vector<std::string>& cli) {
        if (window == cli) {
            return;
        }
        std::size_t at = 0;
        while (at < window.size() && at < cli.size() && window[at] == cli[at]) {
            ++at;
        }
        const auto around = [at](const std::vector<std::string>& lines) {
            std::string text;
            const std::size_t from = at > 5 ? at - 5 : 0;
            for (std::size_t i = from; i < lines.size() && i <= at + 5; ++i) {
                text += (i == at ? "> " : "  ") + std::to_string(i + 1) + " " + lines[i] + "\n";
            }
            return text.empty() ? std::string("  (nothing more)\n") : text;
        };
        const std::string text =
            what + ": the two differ at line " + std::to_string(at + 1) + " (the window has " +
            std::to_string(window.size()) + ", kestrava-cli " + std::to_string(cli.size()) +
            ")\nthe window:\n" + around(window) + "kestrava-cli:\n" + around(cli);
        QTest::qFail(text.c_str(), __FILE__, __LINE__);
    }

    QTemporaryDir settingsDir;
};

QTEST_MAIN(TestSameRecord)
#include "tst_SameRecord.moc"
