/*
 * Runs the gateway against real mosquitto processes and judges it by what independent MQTT clients
 * receive. Site joins the parts of one monitor: a poll updates the device model, the resulting
 * events go through the fan-out to the journal's listener and the gateway's, and the gateway
 * publishes under kestrava/<site>. Tests then compare the received topics with the journal file,
 * or publish requests and commands back and look at what the gateway answered and handed on.
 * Publishing is asynchronous, so tests wait for a condition with a time limit before they check
 * anything. Where live messages matter, a client's subscription is confirmed before the monitor
 * that sends them is created, because events are not retained and would be lost to a later
 * subscriber.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "BrokerSupport.h"
#include "journal/FanOutListener.h"
#include "journal/Journal.h"
#include "journal/JournalListener.h"
#include "journal/JournalReader.h"
#include "journal/TestSupport.h"
#include "mqtt_gateway/Gateway.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/States.h"
#include "zorvel_system/SystemControl.h"

using namespace mqtt_gateway;
using namespace mqtt_gateway::testing;
using journal::testing::TempDir;
using zorvel_system::LoopState;

namespace {

// A skip raised in SetUp keeps the test body from running at all, so the bodies may start a broker
// without checking for mosquitto again. Tests that need openssl or mosquitto_passwd as well check
// for those themselves.
class BrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasProgram("mosquitto")) {
            GTEST_SKIP() << "mosquitto is not installed";
        }
    }
};

// Builds the reply of a fire device that answered. Apart from loop 1 and the tamper flag all
// fields have fixed values, so two polls in a row differ in just what the test changed, and the
// events that follow can be counted exactly. A silent device is expressed the other way, by a
// default StateChangeInfo.
zorvel_system::StateChangeInfo answer(LoopState loop1, bool tamper = false) {
    zorvel_system::StateChangeInfo info;
    info.noAnswer = false;
    info.badSize = false;
    info.tamper = tamper;
    info.loop1 = static_cast<int>(loop1);
    info.loop2 = static_cast<int>(LoopState::Norm);
    info.line3 = 1;
    info.line4 = 1;
    info.type.setType(static_cast<unsigned>(zorvel_system::DeviceTypeCode::Fire));
    return info;
}

// One monitored installation in this process: the model, the journal and the gateway in the
// fan-out after it, as the headless monitor puts them together.
class Site {
public:
    // The options are taken by value because the journal path, the callbacks and the retry times
    // are filled in here, over whatever the caller set. The order counts: the journal is opened
    // before anything can record into it, the fan-out needs both listeners to exist, and the
    // gateway starts last, when the model already reports to the fan-out.
    Site(const std::string& journalPath, GatewayOptions o)
        : journal(journal::testing::optionsFor(journalPath)), journalListener(journal) {
        journal.open();
        o.journalPath = journalPath;
        // This callback and the ones below capture this, so a Site has to stay at one address for
        // as long as its gateway runs. Tests therefore keep it as a local or behind a unique_ptr;
        // the mutex member rules out copying anyway.
        o.readDevice = [this](int address) { return control.device(address); };
        o.newProtocol = [this] { return control.isNewProtocol(); };
        // In Russian, as the journal's text and kestrava-cli's log have them.
        o.onMessage = [this](const journal::ProgramMessage& m) {
            std::lock_guard<std::mutex> lock(mutex);
            messages_.push_back(journal::programMessageText(m, journal::Language::Russian));
        };
        // Takes down each command that got past the gateway's checks and returns a default
        // outcome, which the command tests see answered as ok true. Nothing is sent to a device,
        // so commands() shows exactly what the gateway let through.
        o.onCommand = [this](const Command& c) {
            std::lock_guard<std::mutex> lock(mutex);
            commands_.push_back(c);
            return CommandOutcome{};
        };
        // Short retry times keep the outage tests quick: after a broker comes back, the next
        // attempt is at most about half a second away, and a one-second pause is enough for
        // several refused attempts.
        o.retryMinMs = 200;
        o.retryMaxMs = 500;
        gateway = std::make_unique<Gateway>(std::move(o));
        // The fan-out is given plain pointers and takes no part in ownership here: journalListener
        // is a member and the other listener is reached through the gateway. Both have to outlive
        // it.
        fanOut = std::make_unique<journal::FanOutListener>(
            std::initializer_list<zorvel_system::SystemEventListener*>{&journalListener,
                                                                       &gateway->listener()});
        control.setListener(fanOut.get());
        gateway->start();
    }
    // Detaching the listener first means the model no longer calls into the fan-out while things
    // are taken down. The stop belongs here in the body: the mutex and the two vectors are
    // declared after the gateway, so they are destroyed before it, and a callback arriving then
    // would use dead objects. One test stops the gateway itself earlier, so stop runs twice there.
    ~Site() {
        control.setListener(nullptr);
        gateway->stop();
    }

    // Feeds one answer into the model. The events are raised and recorded during the call, which
    // is why tests read the journal right after it without waiting; what the broker gets comes
    // later and has to be waited for.
    void poll(int address, const zorvel_system::StateChangeInfo& info) {
        zorvel_system::EventCreator creator(control, address);
        control.device(address).update(info, creator);
    }
    // As polling does it: the address named first, then its answer (none: the default).
    void query(int address, const zorvel_system::StateChangeInfo& info = {}) {
        fanOut->onCurrentAddress(address);
        poll(address, info);
    }

    // Returns a copy made under the lock, so the caller can walk through it while the callback
    // goes on appending.
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages_;
    }
    std::vector<Command> commands() {
        std::lock_guard<std::mutex> lock(mutex);
        return commands_;
    }
    // Looks every 20 ms, up to 300 times, so it gives up after about six seconds. The final call
    // decides the result, which also covers a connection made during the last sleep.
    bool waitConnected() {
        for (int i = 0; i < 300 && !gateway->isConnected(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return gateway->isConnected();
    }
    // Searches a fresh copy of all messages so far on each pass, so a message that came before the
    // call counts too. Any substring matches; after 500 passes of 20 ms, about ten seconds, it
    // returns false.
    bool waitMessage(const std::string& part) {
        for (int i = 0; i < 500; ++i) {
            for (const std::string& m : messages()) {
                if (m.find(part) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The order of declaration matters. The journal comes before the listener built from it, and
    // the fan-out comes after both listeners it points to, so it is destroyed before them.
    zorvel_system::SystemControl control;
    journal::Journal journal;
    journal::JournalListener journalListener;
    std::unique_ptr<Gateway> gateway;
    std::unique_ptr<journal::FanOutListener> fanOut;

private:
    // Guards both vectors below, which the gateway's callbacks fill and the test reads through
    // messages() and commands().
    std::mutex mutex;
    std::vector<std::string> messages_;
    std::vector<Command> commands_;
};

// Options for an unencrypted connection to the local broker with no user and no password. The site
// name becomes the second part of the topics, so each test uses its own and subscribes to
// kestrava/<site>.
GatewayOptions plain(int port, const std::string& site) {
    GatewaySettings s;
    s.url = "mqtt://127.0.0.1:" + std::to_string(port);
    s.site = site;
    return makeOptions(s, "host", std::nullopt);
}

// Keeps the order of arrival and any repeats, since both are what the tests examine. A payload
// that is not JSON, or has no numeric id, throws and so fails the test.
std::vector<std::int64_t> eventIds(const std::vector<Received>& all, const std::string& topic) {
    std::vector<std::int64_t> ids;
    for (const Received& r : on(all, topic)) {
        ids.push_back(nlohmann::json::parse(r.payload)["id"].get<std::int64_t>());
    }
    return ids;
}

// Counts messages, not occurrences: a message that contains the part twice adds one.
std::size_t count(const std::vector<std::string>& messages, const std::string& part) {
    std::size_t n = 0;
    for (const std::string& m : messages) {
        n += m.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

}  // namespace

// Follows one device through a whole life of the monitor: first states and events, a late
// subscriber, a clean stop, a row recorded during the pause, and a second start on the same
// journal.
TEST_F(BrokerTest, StatesEventsAndDiscoveryArriveAsDocumentedAndResumeAfterARestart) {
    TempDir dir;
    Broker broker(dir.path());
    Client watcher(broker.port, {"kestrava/north/#", "homeassistant/#"});
    ASSERT_TRUE(watcher.waitSubscribed());
    const std::string path = dir.file("journal.db");
    auto site = std::make_unique<Site>(path, plain(broker.port, "north"));
    ASSERT_TRUE(site->waitConnected());

    site->gateway->setLinkConnected(true);
    site->poll(5, answer(LoopState::Fire));
    // With no state received yet this gives a JSON null. Looking up a key in that null yields
    // another null, so the comparisons in the wait conditions are simply false until the first
    // message comes.
    auto lastState = [](const std::vector<Received>& got) {
        const auto states = on(got, "kestrava/north/device/5");
        return states.empty() ? nlohmann::json() : nlohmann::json::parse(states.back().payload);
    };
    // The fire has to be seen before the next poll. Without this wait the gateway could merge both
    // polls into one state, and the fire would not show on the topic.
    ASSERT_TRUE(watcher.waitFor(
        [&](const std::vector<Received>& got) { return lastState(got)["alarm_class"] == "fire"; }));
    // Two things change at once, the tamper flag and loop 1 going back to normal, so this poll
    // adds two events to the three of the first one.
    site->poll(5, answer(LoopState::Norm, true));
    const std::vector<std::int64_t> ids = journal::testing::idsIn(path);
    ASSERT_EQ(ids.size(), 5u);  // found, type, loop 1 fire, tamper, loop 1 normal

    ASSERT_TRUE(watcher.waitFor([&](const std::vector<Received>& got) {
        return on(got, "kestrava/north/events").size() == ids.size() &&
               lastState(got)["tamper"] == true && lastState(got)["loops"][0]["code"] == 1;
    }));
    // One snapshot serves all the checks that follow, so they speak about the same set of messages
    // even if more arrive meanwhile.
    const auto all = watcher.messages();
    EXPECT_EQ(on(all, "kestrava/north/status").front().payload, "online");
    ASSERT_EQ(on(all, "kestrava/north/link").size(), 1u);
    EXPECT_EQ(on(all, "kestrava/north/link")[0].payload, "connected");

    // Every event as the journal holds it, in its order, with its id and session.
    std::vector<journal::Entry> rows =
        journal::JournalReader(path).page({}, journal::Order::OldestFirst, std::nullopt, 100);
    const auto events = on(all, "kestrava/north/events");
    // Row i and event i can be paired by position because the wait above made sure there are as
    // many events as rows. The page limit of 100 is well above the five rows expected.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto j = nlohmann::json::parse(events[i].payload);
        EXPECT_EQ(j["id"], rows[i].id);
        EXPECT_EQ(j["session"], rows[i].session);
        EXPECT_EQ(j["time_ms"], rows[i].timeMs);
        EXPECT_EQ(j["kind"], rows[i].kind);
        // An entry without a number is expected as an explicit JSON null.
        EXPECT_EQ(j["number"], rows[i].number ? nlohmann::json(*rows[i].number) : nullptr);
        EXPECT_EQ(j["text"], rows[i].text);
        EXPECT_EQ(j["address"], 5);
        EXPECT_FALSE(events[i].retain);
    }
    EXPECT_EQ(rows[2].kind, journal::kind::Loop);

    // States go out when they change; a poll may report in steps, so a change gives at most
    // a message per event of it, and the last one is the whole final state.
    EXPECT_LE(on(all, "kestrava/north/device/5").size(), ids.size());
    // Loop 1 is normal again but the tamper flag is set, so the class has moved from fire to alarm
    // while the device is still present.
    const nlohmann::json last = lastState(all);
    EXPECT_EQ(last["present"], true);
    EXPECT_EQ(last["alarm_class"], "alarm");
    EXPECT_EQ(last["type"]["text"], "пожарный");
    // The state changed more than once, yet each discovery config was sent a single time.
    EXPECT_EQ(on(all, "homeassistant/binary_sensor/north/5_fire/config").size(), 1u);
    EXPECT_EQ(on(all, "homeassistant/binary_sensor/north/5_connectivity/config").size(), 1u);

    // A latecomer gets the retained state at once, events it missed are not retained.
    {
        Client late(broker.port, {"kestrava/north/#"});
        ASSERT_TRUE(late.waitFor([](const std::vector<Received>& got) {
            return !on(got, "kestrava/north/device/5").empty() &&
                   !on(got, "kestrava/north/status").empty();
        }));
        const auto got = late.messages();
        EXPECT_TRUE(on(got, "kestrava/north/device/5")[0].retain);
        EXPECT_EQ(nlohmann::json::parse(on(got, "kestrava/north/device/5")[0].payload), last);
        EXPECT_TRUE(on(got, "kestrava/north/events").empty());
    }

    // A clean stop says offline itself; events of the pause go out after the restart, and
    // nothing the broker had acknowledged goes twice.
    ASSERT_TRUE(watcher.waitFor([&](const std::vector<Received>&) {
        // Seeing the events arrive at the watcher is not enough, because the broker's
        // acknowledgement travels to the gateway separately. Stopping before the last one is in
        // would let the next start send that event again. The condition ignores the messages and
        // asks the gateway.
        return site->gateway->acknowledgedId() == ids.back();
    }));
    site.reset();
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return on(got, "kestrava/north/status").back().payload == "offline";
    }));
    {
        // Written straight to the file while no monitor runs, so this row can reach the broker
        // only if the next gateway picks up from the journal by itself.
        journal::Journal more(journal::testing::optionsFor(path));
        journal::Entry e;
        e.timeMs = 1765800000000;
        e.kind = journal::kind::System;
        e.text = "Поиск приборов";
        ASSERT_TRUE(more.record(e));
    }
    site = std::make_unique<Site>(path, plain(broker.port, "north"));
    ASSERT_TRUE(watcher.waitFor([&](const std::vector<Received>& got) {
        // Five events from before plus the new one make six. An old event sent again ahead of the
        // new one would take the sixth place, and the check of the last id below would fail.
        return on(got, "kestrava/north/events").size() == ids.size() + 1;
    }));
    EXPECT_EQ(eventIds(watcher.messages(), "kestrava/north/events").back(), ids.back() + 1);
    EXPECT_EQ(on(watcher.messages(), "kestrava/north/status").back().payload, "online");
}

// A console's request for a range of the journal is answered in pieces of at most a thousand
// events, each saying whether more remain; a range the journal does not hold comes back empty.
TEST_F(BrokerTest, AJournalRangeIsAnsweredAThousandAtATime) {
    TempDir dir;
    Broker broker(dir.path());
    const std::string path = dir.file("north.db");
    {
        journal::Journal filled(journal::testing::optionsFor(path));
        filled.open();
        // The rows exist before the monitor does and get the ids 1 to 1200: more than one answer
        // may hold, less than two full ones.
        for (int i = 0; i < 1200; ++i) {
            journal::Entry e;
            e.timeMs = 1765800000000 + i;
            e.kind = journal::kind::System;
            e.text = "Поиск приборов";
            ASSERT_TRUE(filled.record(e));
        }
    }
    const std::string reply = "kestrava-central/reply/c1/north";
    Client asker(broker.port, {reply, "kestrava/north/status"});
    ASSERT_TRUE(asker.waitSubscribed());
    Site site(path, plain(broker.port, "north"));
    // Online once it has claimed the site, after subscribing to the requests.
    ASSERT_TRUE(asker.waitFor([](const std::vector<Received>& got) {
        return lastOn(got, "kestrava/north/status") == "online";
    }));
    // The client keeps all it has received, so answers is the total expected on the reply topic so
    // far, not the number for this request: 1, 2, then 3. Requests go one at a time, which makes
    // the last message the answer to the latest one. EXPECT is used because ASSERT cannot return
    // from a lambda that yields a value.
    const auto ask = [&](int from, int to, std::size_t answers) {
        asker.publish("kestrava/north/journal/request",
                      nlohmann::json{{"from", from}, {"to", to}, {"reply", reply}}.dump());
        EXPECT_TRUE(asker.waitFor(
            [&](const std::vector<Received>& got) { return on(got, reply).size() == answers; }));
        return nlohmann::json::parse(on(asker.messages(), reply).back().payload);
    };
    // Asked for 1 to 1500, the monitor stops at a thousand events, reports 1000 as the end it
    // reached and sets more. The asker continues from the next id.
    const nlohmann::json first = ask(1, 1500, 1);
    EXPECT_EQ(first["from"], 1);
    EXPECT_EQ(first["to"], 1000);
    EXPECT_EQ(first["more"], true);
    ASSERT_EQ(first["events"].size(), 1000u);
    EXPECT_EQ(first["events"][0]["id"], 1);
    EXPECT_EQ(first["events"][999]["id"], 1000);
    // Ids 1001 to 1200 remain, so 200 events come back. The end is given as the 1500 that was
    // asked for, not the last id found, and more is false because the range is done.
    const nlohmann::json rest = ask(1001, 1500, 2);
    EXPECT_EQ(rest["to"], 1500);
    EXPECT_EQ(rest["more"], false);
    ASSERT_EQ(rest["events"].size(), 200u);
    EXPECT_EQ(rest["events"][199]["id"], 1200);
    const nlohmann::json none = ask(5000, 5001, 3);
    EXPECT_EQ(none["more"], false);
    EXPECT_TRUE(none["events"].empty());
}

// SIGKILL leaves the process no chance to say goodbye, so an offline status can come only from the
// broker, which publishes the will left with it at connection. The monitor has to be a separate
// process to be killed this way.
TEST_F(BrokerTest, KilledMonitorShowsOfflineThroughItsLastWill) {
    TempDir dir;
    Broker broker(dir.path());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child is forked before this process starts any thread of its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // The child needs no device model, only a connected gateway. It gets a journal file of its
        // own under the test's directory.
        GatewayOptions o = plain(broker.port, "south");
        o.journalPath = dir.file("child.db");
        Gateway gateway(o);
        gateway.start();
        while (!gateway.isConnected()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One byte tells the parent that the connection stands. The result is kept in a variable
        // merely to satisfy compilers that warn about an ignored write.
        [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
        // The child must not leave this block: it would go on into the parent's part of the test
        // and run the destructors of objects it shares by copy, the broker's among them. It waits
        // here until it is killed.
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    // The parent has closed its own writing end, so if the child dies early the read returns 0 and
    // the assertion fails instead of blocking for ever.
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    // Created after the fork, in keeping with the rule above. Whether the online status was
    // published before or after this subscription makes no difference, because the status is
    // retained.
    Client watcher(broker.port, {"kestrava/south/status"});
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return !got.empty() && got.back().payload == "online";
    }));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(watcher.waitFor(
        [](const std::vector<Received>& got) { return got.back().payload == "offline"; }));
    // A client that was not there when the monitor died must learn of it too, so the will itself
    // has to be retained.
    Client late(broker.port, {"kestrava/south/status"});
    ASSERT_TRUE(late.waitFor([](const std::vector<Received>& got) { return !got.empty(); }));
    EXPECT_EQ(late.messages()[0].payload, "offline");
    EXPECT_TRUE(late.messages()[0].retain);
}

// The watcher uses a fixed id and a persistent session, so its subscription belongs to the session
// and not to one connection. Events are not retained; a plain subscription could miss those sent
// before the watcher is back.
TEST_F(BrokerTest, EveryEventOfABusyRunArrivesInOrderAcrossABrokerRestart) {
    TempDir dir;
    Broker broker(dir.path());
    const std::string path = dir.file("journal.db");
    Client::Setup guard;
    guard.id = "guard-post";
    guard.persistent = true;
    Client watcher(broker.port, {"kestrava/busy/events"}, guard);
    ASSERT_TRUE(watcher.waitSubscribed());
    Site site(path, plain(broker.port, "busy"));
    ASSERT_TRUE(site.waitConnected());

    std::atomic<bool> running{true};
    // Each address changes state at each visit, so no poll is idle. For n = 10 the address is 1 +
    // 10 % 8 = 3 and 10 / 8 = 1 is odd, giving normal; at n = 2 the same address had fire. From
    // here to the join no ASSERT may be used: leaving the function would destroy a running
    // std::thread, which ends the program.
    std::thread polling([&] {
        int n = 0;
        while (running.load()) {
            const int address = 1 + n % 8;
            site.poll(address, answer((n / 8) % 2 == 0 ? LoopState::Fire : LoopState::Norm));
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    broker.stop();
    // Long enough for the client's reconnect back-off to grow to its ceiling, and for the
    // journal to pile up thousands of events that wait for the broker.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    broker.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // After the join nothing writes to the journal any more, so the ids read next are final and
    // the last of them is the one to wait for.
    running.store(false);
    polling.join();

    const std::vector<std::int64_t> ids = journal::testing::idsIn(path);
    // Makes sure the run was busy enough for the order and the backlog to mean something.
    ASSERT_GT(ids.size(), 500u);
    // Thousands of waiting events drain slowly under a sanitizer on a busy machine, so the
    // guard against a hang is a minute without a single new event, not a time for them all.
    std::size_t arrived = 0;
    for (;;) {
        // The largest id is compared, not the last received, because after a reconnect older
        // events may be repeated behind newer ones.
        const bool all = watcher.waitFor(
            [&](const std::vector<Received>& got) {
                const auto seen = eventIds(got, "kestrava/busy/events");
                return !seen.empty() && *std::max_element(seen.begin(), seen.end()) == ids.back();
            },
            std::chrono::seconds(60));
        if (all) {
            break;
        }
        const std::size_t now = eventIds(watcher.messages(), "kestrava/busy/events").size();
        ASSERT_GT(now, arrived) << "no event arrived for a minute; " << now << " of " << ids.size();
        arrived = now;
    }
    // Repeats are allowed (at least once); after removing them the order is the journal's.
    std::vector<std::int64_t> unique;
    std::set<std::int64_t> seen;
    for (std::int64_t id : eventIds(watcher.messages(), "kestrava/busy/events")) {
        // Only the first arrival of an id is kept. Arrivals 1 2 3 2 3 4 become 1 2 3 4 and pass,
        // while 1 3 2 stays as it is and fails, as would a gap.
        if (seen.insert(id).second) {
            unique.push_back(id);
        }
    }
    EXPECT_EQ(unique, ids);
    const auto messages = site.messages();
    // Twenty seconds without a broker mean many failed attempts, but the user is told once about
    // the loss and once about the return.
    EXPECT_EQ(count(messages, "нет связи с брокером"), 1u);
    EXPECT_EQ(count(messages, "восстановлена"), 1u);
}

TEST_F(BrokerTest, OnlyWhatTheBrokerAcknowledgedCountsAsDeliveredAcrossAMonitorRestart) {
    TempDir dir;
    const std::string path = dir.file("journal.db");
    Broker broker(dir.path());
    auto site = std::make_unique<Site>(path, plain(broker.port, "frozen"));
    ASSERT_TRUE(site->waitConnected());
    site->poll(3, answer(LoopState::Norm));
    const std::int64_t before = journal::testing::idsIn(path).back();
    // Waits up to four seconds for the last event to be acknowledged. This gives a firm starting
    // mark: all up to before is delivered, and whatever follows the freeze is not.
    for (int i = 0; i < 200 && site->gateway->acknowledgedId() != before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(site->gateway->acknowledgedId(), before);

    // Published into the frozen broker's socket, never acknowledged, then the monitor stops
    // and the broker dies without having read them.
    broker.freeze();
    site->poll(3, answer(LoopState::Fire));
    site->poll(3, answer(LoopState::Norm, true));
    const std::vector<std::int64_t> ids = journal::testing::idsIn(path);
    ASSERT_GT(ids.back(), before);
    // Gives the gateway time to write the new events to its socket. The acknowledged id must stay
    // where it was, since sending alone does not count as delivery.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(site->gateway->acknowledgedId(), before);
    site.reset();
    broker.kill();
    broker.start();

    Client watcher(broker.port, {"kestrava/frozen/events"});
    ASSERT_TRUE(watcher.waitSubscribed());
    site = std::make_unique<Site>(path, plain(broker.port, "frozen"));
    ASSERT_TRUE(watcher.waitFor([&](const std::vector<Received>& got) {
        // Ids run without gaps, so the difference is the number of events still owed. With before
        // at 2 and the last id at 5, events 3, 4 and 5 are due.
        return on(got, "kestrava/frozen/events").size() ==
               static_cast<std::size_t>(ids.back() - before);
    }));
    // Takes the same number of ids from the end of the journal. An event acknowledged before the
    // freeze would show up here as an extra id.
    const std::vector<std::int64_t> expected(ids.end() - (ids.back() - before), ids.end());
    EXPECT_EQ(eventIds(watcher.messages(), "kestrava/frozen/events"), expected);
}

TEST_F(BrokerTest, AMonitorStartedBeforeItsBrokerConnectsWhenTheBrokerComes) {
    TempDir dir;
    Broker broker(dir.path());
    ClientSetup guard;
    guard.id = "guard-post";
    guard.persistent = true;
    // Subscribes while the broker is still up, with a session meant to outlast the connection. The
    // early events go out as soon as the broker returns, perhaps before the watcher has
    // reconnected.
    Client watcher(broker.port, {"kestrava/early/#"}, guard);
    ASSERT_TRUE(watcher.waitSubscribed());
    broker.stop();
    const std::string path = dir.file("journal.db");
    Site site(path, plain(broker.port, "early"));
    site.poll(2, answer(LoopState::Norm));
    // The broker is started only after the failure has been reported. Otherwise the first attempt
    // might succeed, and the pair of messages checked below would not exist.
    ASSERT_TRUE(site.waitMessage("нет связи с брокером"));
    broker.start();
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return !on(got, "kestrava/early/device/2").empty();
    }));
    const auto messages = site.messages();
    ASSERT_EQ(messages.size(), 2u) << ::testing::PrintToString(messages);
    EXPECT_NE(messages[0].find("в подключении отказано"), std::string::npos) << messages[0];
    EXPECT_NE(messages[1].find("восстановлена"), std::string::npos) << messages[1];
    // Its events were recorded before the first connection, after the journal's mark.
    EXPECT_EQ(eventIds(watcher.messages(), "kestrava/early/events"), journal::testing::idsIn(path));
}

TEST_F(BrokerTest, TlsWithTheCaOfTheBrokerAndARefusedForeignCa) {
    if (!hasProgram("openssl")) {
        GTEST_SKIP() << "openssl is not installed";
    }
    TempDir dir;
    const std::string d = dir.path();
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("cd " + d + " && openssl req -x509 " + key +
        " -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA 2>/dev/null"
        " && openssl req -x509 " +
        key +
        " -keyout other.key -out other.pem -days 2 -subj /CN=OtherCA 2>/dev/null"
        " && openssl req " +
        key +
        " -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null"
        " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost' > san.ext"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        " -out server.pem -days 2 -extfile san.ext 2>/dev/null");
    // The broker gets a TLS listener beside its plain one. The watcher uses the plain listener, so
    // it can observe both monitors whatever becomes of their TLS handshakes.
    Broker broker(d, "allow_anonymous true\n",
                  "listener TLSPORT 127.0.0.1\ncafile " + d + "/ca.pem\ncertfile " + d +
                      "/server.pem\nkeyfile " + d + "/server.key\n");
    Client watcher(broker.port, {"kestrava/+/status"});
    ASSERT_TRUE(watcher.waitSubscribed());

    GatewaySettings s;
    s.url = "mqtts://127.0.0.1:" + std::to_string(broker.tlsPort);
    s.site = "secure";
    s.caFile = d + "/ca.pem";
    Site site(dir.file("a.db"), makeOptions(s, "host", std::nullopt));
    ASSERT_TRUE(site.waitConnected());
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return !on(got, "kestrava/secure/status").empty();
    }));

    // Only the site name and the CA file change, so the refusal can be put down to the CA. The
    // first monitor stays connected, which shows the listener itself works.
    s.site = "forged";
    s.caFile = d + "/other.pem";
    Site refused(dir.file("b.db"), makeOptions(s, "host", std::nullopt));
    ASSERT_TRUE(refused.waitMessage("нет связи с брокером"));
    EXPECT_FALSE(refused.gateway->isConnected());
    // The handshake fails again at each retry, but the reason is reported once.
    EXPECT_EQ(count(refused.messages(), "сертификат брокера не заверен"), 1u)
        << ::testing::PrintToString(refused.messages());
    EXPECT_TRUE(on(watcher.messages(), "kestrava/forged/status").empty());
}

TEST_F(BrokerTest, PasswordFileUsersAndAClearMessageForAWrongPassword) {
    if (!hasProgram("mosquitto_passwd")) {
        GTEST_SKIP() << "mosquitto_passwd is not installed";
    }
    TempDir dir;
    // The -c option creates the file afresh, so it belongs to the first user only; the second call
    // adds to what is there.
    run("mosquitto_passwd -c -b " + dir.file("passwd") + " monitor 'r1ght pass' && " +
        "mosquitto_passwd -b " + dir.file("passwd") + " guard watch");
    Broker broker(dir.path(), "allow_anonymous false\npassword_file " + dir.file("passwd") + "\n");
    Client::Setup g;
    g.user = "guard";
    g.password = "watch";
    Client watcher(broker.port, {"kestrava/+/status"}, g);
    ASSERT_TRUE(watcher.waitSubscribed());

    // The file ends with a newline that is not part of the password, and the password has a space
    // inside. The login works only if the line end is dropped and the space kept. The temporary
    // stream is closed at the end of the statement, so the file is complete before it is read.
    std::ofstream(dir.file("right")) << "r1ght pass\n";
    GatewaySettings s;
    s.url = "mqtt://127.0.0.1:" + std::to_string(broker.port);
    s.site = "locked";
    s.user = "monitor";
    s.passwordFile = dir.file("right");
    Site site(dir.file("a.db"), makeOptions(s, "host", std::nullopt));
    ASSERT_TRUE(site.waitConnected());
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return !on(got, "kestrava/locked/status").empty();
    }));

    s.site = "intruder";
    // With no password file the one passed to makeOptions is used. The user name stays valid, so
    // it is the password that is refused.
    s.passwordFile.clear();
    Site refused(dir.file("b.db"), makeOptions(s, "host", std::string("wr0ng")));
    ASSERT_TRUE(refused.waitMessage("нет связи с брокером"));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // a few retries: still one message
    const auto messages = refused.messages();
    EXPECT_EQ(count(messages, "неверное имя пользователя или пароль"), 1u)
        << ::testing::PrintToString(messages);
    // The password that was tried must not appear in what the user is shown.
    EXPECT_EQ(count(messages, "wr0ng"), 0u);
    EXPECT_FALSE(refused.gateway->isConnected());
}

TEST_F(BrokerTest, CommandsAreValidatedAnsweredAndOnlyGoodOnesPassOn) {
    TempDir dir;
    Broker broker(dir.path());
    Client watcher(broker.port, {"kestrava/cmd/command/result"});
    ASSERT_TRUE(watcher.waitSubscribed());
    GatewayOptions o = plain(broker.port, "cmd");
    o.commands = true;
    Site site(dir.file("j.db"), o);
    ASSERT_TRUE(site.waitConnected());

    struct Case {
        std::string payload;
        const char* reason;  // empty: accepted
    };
    // The reason is a part of the text expected in the refusal, not the whole of it. Results are
    // matched to cases by position, so the order of the rows is the order of publishing.
    const std::vector<Case> cases = {
        {"reset 5", "JSON"},
        {R"({"command":"reset","address":64})", "вне диапазона 0-63"},
        {R"({"command":"reset","address":"5"})", "\"all\""},
        {R"({"command":"reset","address":5,"force":1})", "неизвестное поле"},
        {R"({"command":"ack","address":1})", "не принимает"},
        {R"({"command":"reset","address":5})", ""},
        {R"({"command":"reset","address":"all"})", ""},
        {R"({"command":"ack"})", ""},
    };
    // Subscribed once connected; the first result proves it, so the table starts after it.
    for (int i = 0; i < 100 && watcher.messages().empty(); ++i) {
        watcher.publish("kestrava/cmd/command", "{}");
        watcher.waitFor([](const std::vector<Received>& got) { return !got.empty(); },
                        std::chrono::seconds(1));
    }
    ASSERT_FALSE(watcher.messages().empty());
    // Answers to the probes come first in the list. From here on the answer to case i stands at
    // before + i.
    const std::size_t before = watcher.messages().size();
    for (const Case& c : cases) {
        watcher.publish("kestrava/cmd/command", c.payload);
    }
    ASSERT_TRUE(watcher.waitFor(
        [&](const std::vector<Received>& got) { return got.size() == before + cases.size(); }));
    const auto results = watcher.messages();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].payload);
        const auto j = nlohmann::json::parse(results[before + i].payload);
        if (*cases[i].reason == '\0') {
            EXPECT_EQ(j["ok"], true);
        } else {
            EXPECT_EQ(j["ok"], false);
            EXPECT_NE(j["reason"].get<std::string>().find(cases[i].reason), std::string::npos)
                << j.dump();
        }
    }
    // The five refused cases leave no trace here. A command for all devices, and an
    // acknowledgement, which takes no address, carry -1.
    const std::vector<Command> expected = {{Command::Kind::Reset, 5, ""},
                                           {Command::Kind::ResetAll, -1, ""},
                                           {Command::Kind::Ack, -1, ""}};
    EXPECT_EQ(site.commands(), expected);

    // A flood of rejections is one row at once and one for the rest, not a row each.
    for (int i = 0; i < 300; ++i) {
        watcher.publish("kestrava/cmd/command", R"({"command":"flood"})");
    }
    ASSERT_TRUE(watcher.waitFor([&](const std::vector<Received>& got) {
        return got.size() >= before + cases.size() + 300;
    }));
    // The gateway is stopped before its messages are read, so the row that sums up the remaining
    // refusals has been written by then.
    site.gateway->stop();
    std::size_t refusals = 0;
    for (const Received& r : watcher.messages()) {
        refusals += nlohmann::json::parse(r.payload)["ok"] == false ? 1 : 0;
    }
    // The prefix test finds the row for the first refusal; the summary starts differently and is
    // checked by its count. With one probe the refusals are 1 + 5 + 300 = 306, so the summary must
    // speak of 305 more.
    const auto messages = site.messages();
    const auto rows = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("MQTT: команда отклонена", 0) == 0;
    });
    EXPECT_EQ(rows, 1) << ::testing::PrintToString(messages);
    EXPECT_EQ(count(messages, "ещё " + std::to_string(refusals - 1) + " команд отклонено"), 1u)
        << ::testing::PrintToString(messages);
}

// Malformed in ways JSON leaves open, or too long to copy: refused, and nothing runs.
TEST_F(BrokerTest, AmbiguousAndOversizedCommandsAreRefused) {
    TempDir dir;
    Broker broker(dir.path());
    Client watcher(broker.port, {"kestrava/odd/command/result"});
    ASSERT_TRUE(watcher.waitSubscribed());
    GatewayOptions o = plain(broker.port, "odd");
    o.commands = true;
    Site site(dir.file("j.db"), o);
    ASSERT_TRUE(site.waitConnected());
    for (int i = 0; i < 100 && watcher.messages().empty(); ++i) {
        watcher.publish("kestrava/odd/command", "{}");
        watcher.waitFor([](const std::vector<Received>& got) { return !got.empty(); },
                        std::chrono::seconds(1));
    }
    const std::size_t before = watcher.messages().size();
    ASSERT_GT(before, 0u);
    // Two of these hold a valid acknowledgement, so a lax reader would run it. The zero byte is
    // added to a std::string because a plain C string would end there. The spaces before the last
    // command are legal JSON, which leaves the length of eight megabytes as the sole reason to
    // refuse it.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {std::string(R"({"command":"ack"})") + '\0' + "garbage", "нулевой байт"},
        {R"({"command":"ack","command":"reset","address":1})", "дважды"},
        {std::string(8 * 1024 * 1024, ' ') + R"({"command":"ack"})", "длиннее 1024"},
    };
    for (const auto& [payload, reason] : cases) {
        watcher.publish("kestrava/odd/command", payload);
    }
    ASSERT_TRUE(watcher.waitFor(
        [&](const std::vector<Received>& got) { return got.size() == before + cases.size(); }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto j = nlohmann::json::parse(watcher.messages()[before + i].payload);
        EXPECT_EQ(j["ok"], false);
        EXPECT_NE(j["reason"].get<std::string>().find(cases[i].second), std::string::npos)
            << j.dump();
    }
    EXPECT_TRUE(site.commands().empty());
}

// A command left retained on the broker would run again at every connection of any monitor.
TEST_F(BrokerTest, ARetainedCommandIsRefusedAndCleared) {
    TempDir dir;
    Broker broker(dir.path());
    {
        // The second client proves that the broker really holds the retained command before any
        // monitor connects. Both clients are gone when the block ends.
        Client dispatcher(broker.port, {});
        dispatcher.publish("kestrava/kept/command", R"({"command":"reset","address":"all"})", true);
        Client check(broker.port, {"kestrava/kept/command"});
        ASSERT_TRUE(check.waitFor([](const std::vector<Received>& got) { return !got.empty(); }));
    }
    Client watcher(broker.port, {"kestrava/kept/command/result"});
    ASSERT_TRUE(watcher.waitSubscribed());
    GatewayOptions o = plain(broker.port, "kept");
    o.commands = true;
    // Each pass builds a new monitor on the same journal and destroys it at the end, so the second
    // one connects and subscribes afresh, which is when a broker hands out retained messages.
    for (int run = 0; run < 2; ++run) {
        Site site(dir.file("j.db"), o);
        ASSERT_TRUE(site.waitConnected());
        if (run == 0) {
            ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
                return !got.empty();
            })) << ::testing::PrintToString(site.messages());
            const auto j = nlohmann::json::parse(watcher.messages()[0].payload);
            EXPECT_EQ(j["ok"], false);
            EXPECT_NE(j["reason"].get<std::string>().find("retained"), std::string::npos);
        } else {
            // Nothing is expected this time, so there is no condition to wait for; half a second
            // is allowed for an unwanted answer to appear. The count after the loop would show it.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_TRUE(site.commands().empty());
    }
    // Cleared: the second start found nothing, and nor does anyone else.
    EXPECT_EQ(watcher.messages().size(), 1u);
    Client late(broker.port, {"kestrava/kept/#"});
    ASSERT_TRUE(late.waitSubscribed());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(on(late.messages(), "kestrava/kept/command").empty());
}

// A device that stops answering is not a device whose fire is over: its last state stays,
// marked not present, so that Home Assistant shows it unavailable rather than clear.
TEST_F(BrokerTest, ASilentDeviceKeepsItsLastStateMarkedNotPresent) {
    TempDir dir;
    Broker broker(dir.path());
    Client watcher(broker.port, {"kestrava/quiet/device/3"});
    ASSERT_TRUE(watcher.waitSubscribed());
    Site site(dir.file("j.db"), plain(broker.port, "quiet"));
    ASSERT_TRUE(site.waitConnected());
    // The two polls follow each other at once and may reach the broker as one state or two. The
    // checks look at the last one, which must carry the fire either way.
    site.query(3, answer(LoopState::Fire));
    site.query(3);  // no answer
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return !got.empty() && nlohmann::json::parse(got.back().payload)["present"] == false;
    }));
    const auto last = nlohmann::json::parse(watcher.messages().back().payload);
    EXPECT_EQ(last["alarm_class"], "fire");
    EXPECT_EQ(last["fire"], true);
    EXPECT_EQ(last["loops"][0]["code"], static_cast<int>(LoopState::Fire));
}

// States the broker kept from an earlier run are put right once polling finds the device gone.
TEST_F(BrokerTest, RetainedStatesOfDevicesNoLongerFoundArePublishedNotPresent) {
    TempDir dir;
    Broker broker(dir.path());
    Client watcher(broker.port, {"kestrava/old/device/+"});
    ASSERT_TRUE(watcher.waitSubscribed());
    {
        Site before(dir.file("a.db"), plain(broker.port, "old"));
        ASSERT_TRUE(before.waitConnected());
        // The first monitor leaves two retained states on the broker, a fire at 3 and a normal
        // device at 4. They outlive it, since the broker keeps running.
        before.gateway->pollingStarted();
        before.query(3, answer(LoopState::Fire));
        before.query(4, answer(LoopState::Norm));
        // A device found and its fire may go out as one state or as two, as the publisher's
        // thread happens to run between them: what counts is the last one.
        ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
            const auto three = on(got, "kestrava/old/device/3");
            return !three.empty() && !on(got, "kestrava/old/device/4").empty() &&
                   nlohmann::json::parse(three.back().payload)["alarm_class"] == "fire";
        })) << ::testing::PrintToString(before.messages());
    }
    // Device 3 was taken away while no monitor ran; device 4 is still there.
    Site after(dir.file("b.db"), plain(broker.port, "old"));
    // This monitor has a new, empty journal, so what it knows of device 3 can come only from the
    // state the broker kept.
    after.gateway->pollingStarted();
    ASSERT_TRUE(after.waitConnected());
    for (int address = 0; address < 6; ++address) {
        after.query(address,
                    address == 4 ? answer(LoopState::Norm) : zorvel_system::StateChangeInfo());
    }
    // Polling comes round to address 0 again, so by now each address from 0 to 5 has been asked
    // and all but 4 were silent.
    after.query(0);
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        const auto states = on(got, "kestrava/old/device/3");
        return states.size() >= 2 &&
               nlohmann::json::parse(states.back().payload)["present"] == false;
    })) << ::testing::PrintToString(after.messages());
    const auto gone =
        nlohmann::json::parse(on(watcher.messages(), "kestrava/old/device/3").back().payload);
    // The fire is carried over from the retained state: the correction changes whether the device
    // is present, not what it last reported.
    EXPECT_EQ(gone["alarm_class"], "fire");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Device 4 must not be marked absent even for a moment, so each of its states is checked,
    // after a short pause for late ones.
    for (const Received& r : on(watcher.messages(), "kestrava/old/device/4")) {
        EXPECT_EQ(nlohmann::json::parse(r.payload)["present"], true);
    }
    // The corrected state has to replace the retained one, or the next client would again be told
    // that the device is there.
    Client late(broker.port, {"kestrava/old/device/3"});
    ASSERT_TRUE(late.waitFor([](const std::vector<Received>& got) { return !got.empty(); }));
    EXPECT_EQ(nlohmann::json::parse(late.messages()[0].payload)["present"], false);
}

namespace {

// The ACL as the README gives it: the indented block that starts with its first comment.
std::string readmeAcl() {
    // Returns an empty string if the marker comment is not found; the caller checks for the word
    // pattern before using the result.
    std::ifstream in(KESTRAVA_README);
    std::string line;
    std::string acl;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside && line.rfind("    # every monitor:", 0) == 0) {
            inside = true;
        }
        if (inside) {
            // Blank lines inside the block are kept, and the first line of text with less than
            // four spaces of indent ends it.
            if (!line.empty() && line.rfind("    ", 0) != 0) {
                break;
            }
            // Takes off the four spaces of indent, so "    user guard" becomes "user guard". A
            // line of four characters or fewer becomes an empty one.
            acl += (line.size() > 4 ? line.substr(4) : std::string()) + "\n";
        }
    }
    return acl;
}

}  // namespace

// Every user of the README's ACL tries what it allows and what it forbids, on a real broker.
TEST_F(BrokerTest, TheReadmesAclHoldsEachUserToWhatItSays) {
    if (!hasProgram("mosquitto_passwd")) {
        GTEST_SKIP() << "mosquitto_passwd is not installed";
    }
    TempDir dir;
    const std::string acl = readmeAcl();
    ASSERT_NE(acl.find("pattern"), std::string::npos) << acl;
    std::ofstream(dir.file("acl")) << acl;
    run("mosquitto_passwd -c -b " + dir.file("passwd") + " north n1 && " + "mosquitto_passwd -b " +
        dir.file("passwd") + " south s1 && mosquitto_passwd -b " + dir.file("passwd") +
        " guard g1 && mosquitto_passwd -b " + dir.file("passwd") +
        " dispatcher d1 && mosquitto_passwd -b " + dir.file("passwd") + " homeassistant h1 && " +
        "mosquitto_passwd -b " + dir.file("passwd") + " console c1");
    Broker broker(dir.path(), "allow_anonymous false\npassword_file " + dir.file("passwd") +
                                  "\nacl_file " + dir.file("acl") + "\n");
    const auto user = [](const std::string& name, const std::string& password) {
        ClientSetup s;
        s.user = name;
        s.password = password;
        return s;
    };
    Client ha(broker.port, {"kestrava/#", "homeassistant/#"}, user("homeassistant", "h1"));
    ASSERT_TRUE(ha.waitSubscribed());
    // The guard asks for the discovery topics as well and the subscription is confirmed, so it is
    // the check further down that shows the broker withholding them.
    Client guard(broker.port, {"kestrava/#", "homeassistant/#"}, user("guard", "g1"));
    ASSERT_TRUE(guard.waitSubscribed());
    const std::string consoles = "kestrava-central/ack";
    const std::string replies = "kestrava-central/reply/console-1/";
    // Both consoles log in as the same user and differ in their client id. The reply topic
    // contains that id, so it decides which console may read the answer.
    ClientSetup consoleSetup = user("console", "c1");
    consoleSetup.id = "console-1";
    Client console(broker.port, {"kestrava/#", consoles, replies + "+"}, consoleSetup);
    ASSERT_TRUE(console.waitSubscribed());
    // Another console reads no answer meant for this one.
    ClientSetup otherSetup = user("console", "c1");
    otherSetup.id = "console-2";
    Client otherConsole(broker.port, {"kestrava-central/reply/#"}, otherSetup);
    ASSERT_TRUE(otherConsole.waitSubscribed());

    // North is at index 0 and south at 1. Each logs in under its own site name with its password
    // in a file, and reports a fire at address 3, so both have a state and a config that others
    // could try to overwrite.
    std::vector<std::unique_ptr<Site>> sites;
    for (const auto& [name, password] :
         std::vector<std::pair<std::string, std::string>>{{"north", "n1"}, {"south", "s1"}}) {
        std::ofstream(dir.file(name + ".pw")) << password << "\n";
        GatewaySettings s;
        s.url = "mqtt://127.0.0.1:" + std::to_string(broker.port);
        s.site = name;
        s.user = name;
        s.passwordFile = dir.file(name + ".pw");
        s.commands = true;
        sites.push_back(
            std::make_unique<Site>(dir.file(name + ".db"), makeOptions(s, "host", std::nullopt)));
        ASSERT_TRUE(sites.back()->waitConnected());
        sites.back()->query(3, answer(LoopState::Fire));
    }
    const std::string southFire = "homeassistant/binary_sensor/south/3_fire/config";
    // Each monitor's own states and configs arrive; Home Assistant reads them, the guard too.
    ASSERT_TRUE(ha.waitFor([&](const std::vector<Received>& got) {
        return !on(got, southFire).empty() && !on(got, "kestrava/north/device/3").empty() &&
               !on(got, "homeassistant/binary_sensor/north/3_fire/config").empty();
    }));
    ASSERT_TRUE(guard.waitFor([&](const std::vector<Received>& got) {
        return !on(got, "kestrava/south/device/3").empty();
    }));
    EXPECT_TRUE(on(guard.messages(), southFire).empty()) << "the guard reads no configs";

    // What the README forbids: each is sent, and none may arrive.
    {
        // The forged messages are sent retained, so any that got through would also replace what
        // the broker keeps and be visible to the newcomer at the end.
        Client north(broker.port, {}, user("north", "n1"));
        north.publish(southFire, R"({"value_template":"{{ 'OFF' }}"})", true);
        north.publish("kestrava/south/device/3", R"({"present":false})", true);
        north.publish("kestrava/south/status", "offline", true);
        Client guardWriter(broker.port, {}, user("guard", "g1"));
        // An empty retained message deletes the retained one under MQTT, so this is an attempt to
        // remove south's config.
        guardWriter.publish(southFire, "", true);
        guardWriter.publish("kestrava/south/command", R"({"command":"ack"})");
        Client haWriter(broker.port, {}, user("homeassistant", "h1"));
        haWriter.publish(southFire, "", true);
        haWriter.publish("kestrava/south/command", R"({"command":"ack"})");
        north.publish(consoles, "from north");
        north.publish(replies + "south", R"({"from":1,"to":1,"more":false,"events":[]})");
        guardWriter.publish("kestrava/north/journal/request",
                            R"({"from":1,"to":1,"reply":"kestrava-central/reply/console-1/x"})");
        guardWriter.publish(consoles, "from the guard");
        // What it allows, after them on the same broker: the forbidden ones had their turn.
        haWriter.publish("homeassistant/status", "online");
        Client dispatcher(broker.port, {}, user("dispatcher", "d1"));
        dispatcher.publish("kestrava/south/command", R"({"command":"reset","address":3})");
        console.publish("kestrava/north/command", R"({"command":"reset","address":3})");
        console.publish(consoles, "from the console");
        console.publish("kestrava/north/journal/request",
                        R"({"from":1,"to":1,"reply":"kestrava-central/reply/console-1/north"})");
        ASSERT_TRUE(ha.waitFor([](const std::vector<Received>& got) {
            return !on(got, "homeassistant/status").empty() &&
                   !on(got, "kestrava/south/command/result").empty() &&
                   !on(got, "kestrava/north/command/result").empty();
        }));
        ASSERT_TRUE(console.waitFor([&](const std::vector<Received>& got) {
            return !on(got, consoles).empty() && !on(got, replies + "north").empty();
        }));
        // Both waits have ended on allowed messages; the pause leaves time for a forbidden one
        // that is still on its way.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto got = ha.messages();
    EXPECT_EQ(on(got, southFire).size(), 1u) << "only south's own config";
    for (const Received& r : on(got, "kestrava/south/device/3")) {
        EXPECT_EQ(nlohmann::json::parse(r.payload)["present"], true) << r.payload;
    }
    EXPECT_EQ(on(got, "kestrava/south/status").back().payload, "online");
    const std::vector<Command> reset3 = {{Command::Kind::Reset, 3, ""}};
    // The guard and Home Assistant tried an acknowledgement and the dispatcher a reset of address
    // 3, so a command that slipped through would be seen as a second entry.
    EXPECT_EQ(sites[1]->commands(), reset3) << "only the dispatcher's command";
    EXPECT_EQ(sites[0]->commands(), reset3) << "only the console's command";
    ASSERT_EQ(on(console.messages(), consoles).size(), 1u);
    EXPECT_EQ(on(console.messages(), consoles).front().payload, "from the console");
    // The site answered the console's request alone, and under its own name only.
    EXPECT_EQ(on(console.messages(), replies + "north").size(), 1u);
    EXPECT_TRUE(on(console.messages(), replies + "south").empty());
    EXPECT_TRUE(on(console.messages(), replies + "x").empty());
    EXPECT_TRUE(otherConsole.messages().empty());
    // A newcomer still gets south's config as south published it.
    Client late(broker.port, {southFire}, user("homeassistant", "h1"));
    ASSERT_TRUE(late.waitFor([](const std::vector<Received>& got) { return !got.empty(); }));
    // The identifier is part of south's own config and not of the forged payload, so it tells the
    // two apart.
    EXPECT_NE(late.messages()[0].payload.find("kestrava_south_3_fire"), std::string::npos);
}

// Two monitors given one site name (two machines with one host name do it by default): the
// first keeps publishing, the second publishes nothing, both say so once, and the second takes
// over when the first goes.
TEST_F(BrokerTest, OfTwoMonitorsWithOneSiteNameOnlyTheFirstPublishes) {
    TempDir dir;
    Broker broker(dir.path());
    Client watcher(broker.port, {"kestrava/twin/#"});
    ASSERT_TRUE(watcher.waitSubscribed());
    GatewayOptions a = plain(broker.port, "twin");
    // The site names are equal, so the machine name is what differs between the two monitors.
    a.machine = "machine-a";
    auto first = std::make_unique<Site>(dir.file("a.db"), a);
    ASSERT_TRUE(first->waitConnected());
    first->query(5, answer(LoopState::Norm));
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return !on(got, "kestrava/twin/device/5").empty();
    }));

    GatewayOptions b = plain(broker.port, "twin");
    b.machine = "machine-b";
    Site second(dir.file("b.db"), b);
    // Both monitors must have noticed the clash before the polls below, so that the second is
    // already holding back when its device 7 reports a fire.
    ASSERT_TRUE(second.waitMessage("уже публикует другой монитор"))
        << ::testing::PrintToString(second.messages());
    ASSERT_TRUE(first->waitMessage("запущен второй монитор"))
        << ::testing::PrintToString(first->messages());
    second.query(7, answer(LoopState::Fire));
    first->query(5, answer(LoopState::Fire));
    // A new state of device 5 proves that the first monitor goes on publishing. The second that
    // follows gives anything sent by the other monitor time to show up.
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return on(got, "kestrava/twin/device/5").size() >= 2;
    }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto got = watcher.messages();
    EXPECT_TRUE(on(got, "kestrava/twin/device/7").empty());
    // An offline here would mean that the second monitor's connecting or withdrawing had disturbed
    // the status topic the two share.
    for (const Received& r : on(got, "kestrava/twin/status")) {
        EXPECT_EQ(r.payload, "online");
    }
    std::set<std::int64_t> sessions;
    for (const Received& r : on(got, "kestrava/twin/events")) {
        EXPECT_EQ(nlohmann::json::parse(r.payload)["address"], 5) << r.payload;
    }
    EXPECT_TRUE(first->gateway->isPublishing());
    EXPECT_FALSE(second.gateway->isPublishing());
    EXPECT_EQ(count(first->messages(), "второй монитор"), 1u);
    EXPECT_EQ(count(second.messages(), "другой монитор"), 1u);

    // A clean stop publishes offline and frees the site name. The second monitor then takes over
    // and sends the state of device 7 it had held back, and the status has to end as online.
    first.reset();
    ASSERT_TRUE(second.waitMessage("теперь его публикует этот"))
        << ::testing::PrintToString(second.messages());
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& got) {
        return !on(got, "kestrava/twin/device/7").empty() &&
               on(got, "kestrava/twin/status").back().payload == "online";
    }));
}
