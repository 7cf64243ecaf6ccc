#include "session/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "journal/JournalReader.h"
#include "journal/TestSupport.h"
#include "session/CurrentUser.h"
#include "zorvel_protocol/oldp/Command.h"
#include "zorvel_sim/Simulator.h"
#include "zorvel_system/MessageId.h"

// The session against the simulated installation on a real pty, with a real journal file and
// the machine's own watch for the converter: what a front-end is told, and in which order.
namespace session {
namespace {

using namespace std::chrono_literals;
using journal::testing::TempDir;

// Records what the session says and runs its loop as a front-end would.
class Front : public Observer {
public:
    void wake() override {
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
        changed.notify_all();
    }
    void linkStateChanged(LinkState state) override { states.push_back(state); }
    void recorded(const journal::Entry& entry) override {
        std::lock_guard<std::mutex> lock(mutex);
        rows.push_back(entry);
        changed.notify_all();
    }
    void ownEntry(const journal::Entry& entry) override {
        std::lock_guard<std::mutex> lock(mutex);
        own.push_back(entry);
    }

    // Ticks the session as its loop does until `done` holds or 10 s pass.
    template <typename Done>
    bool runUntil(Session& session, Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            session.tick();
            if (done()) {
                return true;
            }
            std::unique_lock<std::mutex> lock(mutex);
            const int ms = session.msUntilTick();
            changed.wait_for(lock, std::chrono::milliseconds(ms < 0 || ms > 50 ? 50 : ms),
                             [this] { return woken; });
            woken = false;
        }
        return false;
    }
    int rowsOf(const char* kind) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const journal::Entry& entry : rows) {
            n += entry.kind == kind;
        }
        return n;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;
    std::vector<LinkState> states;
    std::vector<journal::Entry> rows;
    std::vector<journal::Entry> own;
};

// The simulated installation with a device at address 4, on a pty reached through a link in
// `dir` that the test can unplug and plug in again, as a converter is.
struct Installation {
    explicit Installation(const TempDir& dir) : link(dir.file("zorvel")), sim(options(link)) {}

    ::testing::AssertionResult start() {
        std::string error;
        if (!sim.start(&error)) {
            return ::testing::AssertionFailure() << "the simulator did not start: " << error;
        }
        if (!sim.execute("add 4").ok) {
            return ::testing::AssertionFailure() << "the simulator did not add device 4";
        }
        return ::testing::AssertionSuccess();
    }

    static zorvel_sim::SimulatorOptions options(const std::string& link) {
        zorvel_sim::SimulatorOptions o;
        o.linkPath = link;
        return o;
    }

    const std::string link;
    zorvel_sim::Simulator sim;
};

TEST(SessionTest, ALostConverterIsToldOnceWaitedForAndJournaledWhenBack) {
    TempDir dir;
    Installation site(dir);
    ASSERT_TRUE(site.start());

    Front front;
    SessionOptions options;
    options.journal = journal::testing::optionsFor(dir.file("journal.sqlite"));
    options.reconnect = true;
    auto session = std::make_unique<Session>(std::move(options), front);
    ASSERT_TRUE(session->open(site.link));
    session->openJournal();
    session->startPolling();
    ASSERT_TRUE(
        front.runUntil(*session, [&] { return front.rowsOf(journal::kind::DeviceFound) > 0; }));

    ASSERT_TRUE(site.sim.execute("unplug").ok);
    ASSERT_TRUE(front.runUntil(
        *session, [&] { return session->linkState() == LinkState::WaitingForConverter; }));
    ASSERT_TRUE(site.sim.execute("replug").ok);
    ASSERT_TRUE(
        front.runUntil(*session, [&] { return session->linkState() == LinkState::Connected; }));
    // Polling starts anew: the device is found again.
    ASSERT_TRUE(
        front.runUntil(*session, [&] { return front.rowsOf(journal::kind::DeviceFound) > 1; }));
    session->acknowledge();
    session->close();

    EXPECT_EQ(front.rowsOf(journal::kind::Disconnect), 1);
    EXPECT_EQ(front.states,
              (std::vector<LinkState>{LinkState::Connected, LinkState::WaitingForConverter,
                                      LinkState::Connected, LinkState::Closed}));
    // The wait is said on the session's thread: never through the displays, which may be
    // waiting for that very thread.
    ASSERT_EQ(front.own.size(), 3u);
    EXPECT_EQ(front.own[0].kind, journal::kind::System);
    EXPECT_EQ(front.own[0].message, zorvel_system::message::ConverterWaiting);
    EXPECT_EQ(front.own[1].kind, journal::kind::Reconnect);
    EXPECT_EQ(front.own[1].text, "Связь с преобразователем USB-RS485 восстановлена");
    EXPECT_EQ(front.own[2].kind, journal::kind::Ack);
    EXPECT_NE(front.own[2].text.find(currentUser()), std::string::npos) << front.own[2].text;
    // Both are in the file, after the loss and the wait.
    session.reset();
    journal::JournalReader reader(dir.file("journal.sqlite"));
    std::vector<std::string> kinds;
    reader.forEach({}, journal::Order::OldestFirst, [&](const journal::Entry& entry) {
        kinds.push_back(entry.kind);
        return true;
    });
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), journal::kind::Reconnect), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), journal::kind::Ack), kinds.end());
    site.sim.stop();
}

// A reset the device confirms takes it back to norm in the model without an event: its alarms
// end in the list as well, for every front-end (a console's `reset N` as the window's dialog).
TEST(SessionTest, AConfirmedResetEndsTheDevicesAlarms) {
    TempDir dir;
    Installation site(dir);
    ASSERT_TRUE(site.start());

    Front front;
    SessionOptions options;
    auto session = std::make_unique<Session>(std::move(options), front);
    ASSERT_TRUE(session->open(site.link));
    session->startPolling();
    ASSERT_TRUE(
        front.runUntil(*session, [&] { return front.rowsOf(journal::kind::DeviceFound) > 0; }));
    ASSERT_TRUE(site.sim.execute("set 4 loop1=fire").ok);
    const auto fireActive = [&] {
        const std::vector<alarms::ActiveAlarm> listed = session->alarms().entries();
        return std::any_of(listed.begin(), listed.end(), [](const alarms::ActiveAlarm& a) {
            return a.address == 4 && a.alarmClass == alarms::AlarmClass::Fire && a.active;
        });
    };
    ASSERT_TRUE(front.runUntil(*session, fireActive));

    zorvel_protocol::oldp::Command reset(4);
    reset.setReset(true);
    reset.updateCrc();
    session->engine().sendCommand(reset);
    EXPECT_TRUE(front.runUntil(*session, [&] { return !fireActive(); }));
    // Ended, and still listed until the operator has seen it.
    EXPECT_EQ(session->alarms().unacknowledgedCount(), 1);
    session->close();
    site.sim.stop();
}

TEST(SessionTest, ABrokerWithoutAJournalIsRefusedBeforeAnythingRuns) {
    Front front;
    SessionOptions options;
    options.mqtt.url = "mqtt://127.0.0.1:1";
    EXPECT_THROW(Session(std::move(options), front), std::invalid_argument);
}

TEST(CurrentUserTest, IsTheAccountNotTheEnvironment) {
    const std::string user = currentUser();
    ASSERT_FALSE(user.empty());
    ::setenv("USER", "someone-else", 1);
    EXPECT_EQ(currentUser(), user);
}

}  // namespace
}  // namespace session
