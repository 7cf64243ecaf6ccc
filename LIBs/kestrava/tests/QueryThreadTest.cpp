/*
 * Runs a real polling thread against a simulated bus and judges it by the sequence of callbacks
 * the listener records. Each test opens the bus with its devices, starts the query and waits until
 * the record shows enough polls or a certain message. Most then end the thread before walking the
 * record by index, so that nothing is appended meanwhile. The checks cover which addresses are
 * reset and polled and in what order, the time between passes, and how suspending, resuming and
 * stopping act on the loop.
 */
#include "kestrava/QueryThread.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "SimulatedInstallation.h"
#include "zorvel_system/Device.h"
#include "zorvel_system/SystemControl.h"

namespace kestrava::testing {
namespace {

// The polling loop with the system control it drives, over the simulated bus.
class QueryThreadTest : public ::testing::Test {
protected:
    // Listener and protocol are set before connecting, and the polling thread is built last
    // because it works on the connected control. The thread stays idle until the test calls
    // start(), which leaves room to change settings or suspend first.
    void open(std::initializer_list<const char*> devices, bool fastQuery, bool extended = false) {
        bus = std::make_unique<SimulatedInstallation>(devices);
        control.setListener(&listener);
        control.setNewProtocol(extended);
        ASSERT_TRUE(control.connect(bus->port()));
        query = std::make_unique<QueryThread>(&control);
        query->setFastQuery(fastQuery);
    }

    bool waitFor(const std::function<bool(const std::vector<Record>&)>& done) {
        return listener.waitFor(done, kWait);
    }
    // Counts over the whole record since the test began or the listener was last cleared. To wait
    // for further polls, add to the present count, as in `before + 2`.
    bool waitForPolls(int address, std::size_t count) {
        return waitFor([&](const auto& r) { return polls(r, address) >= count; });
    }

    // Ends the polling thread and waits for it, so the record is complete.
    void finish() { query.reset(); }

    // Members are destroyed in reverse order, so `query` goes first and its thread has ended
    // before the control, listener and bus it uses disappear. Keep it declared last.
    std::unique_ptr<SimulatedInstallation> bus;
    TimedListener listener;
    zorvel_system::SystemControl control;
    std::unique_ptr<QueryThread> query;
};

// `highest` is the last address of the full list: 63 with the standard protocol, 127 with the
// extended one.
struct FullListCase {
    bool extended;
    int highest;
};

class FullListTest : public QueryThreadTest, public ::testing::WithParamInterface<FullListCase> {};

TEST_P(FullListTest, ResetsEveryAddressThenPollsThemAllWithoutSearch) {
    const FullListCase c = GetParam();
    // In the extended case the second device sits at 100, above the standard limit of 63, so it is
    // found only if the upper half of the range is really covered.
    const int found = c.extended ? 100 : 10;
    if (c.extended) {
        open({"3 variant=extended", "100"}, false, true);
    } else {
        open({"3", "10"}, false, false);
    }
    query->start();
    // Passes ascend, so the first poll of the highest address means that the whole first pass is
    // in the record.
    ASSERT_TRUE(waitForPolls(c.highest, 1));
    EXPECT_EQ(query->addresses(), range(0, c.highest));
    finish();

    const std::vector<Record> r = listener.records();
    ASSERT_FALSE(r.empty());
    EXPECT_TRUE(isMessage(r[0], "Сброс всех адресов"));
    // One reset command per address, ascending; the devices there confirm and are found.
    std::vector<int> resetTargets;
    // Starts behind the reset message and stops at the first poll; `i` is then used as the start
    // of the first pass.
    std::size_t i = 1;
    for (; i < r.size() && r[i].callback != "onCurrentAddress"; ++i) {
        if (r[i].callback == "onCommand") {
            EXPECT_TRUE(r[i].reset);
            EXPECT_EQ(r[i].confirmed, r[i].address == 3 || r[i].address == found) << r[i].line;
            resetTargets.push_back(r[i].address);
        } else {
            EXPECT_EQ(r[i].callback, "onDeviceFound");
            EXPECT_TRUE(r[i].address == 3 || r[i].address == found) << r[i].line;
        }
    }
    EXPECT_EQ(resetTargets, range(0, c.highest));
    // The first pass follows at once: every address from 0, no search.
    const std::vector<int> polled = polledAddresses(r, i);
    // The next pass may have begun before the thread ended, so there can be more polls than one
    // pass holds; only the first 64 or 128 are compared.
    ASSERT_GE(polled.size(), static_cast<std::size_t>(c.highest + 1));
    EXPECT_EQ(std::vector<int>(polled.begin(), polled.begin() + c.highest + 1),
              range(0, c.highest));
    EXPECT_EQ(messages(r, "Поиск приборов"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Variants, FullListTest,
                         ::testing::Values(FullListCase{false, 63}, FullListCase{true, 127}));

TEST_F(QueryThreadTest, FastQueryPollsOnlyWhatTheSearchFound) {
    open({"5", "9", "20"}, true);
    query->start();
    // The third poll of 20 is one from the search plus one from each of two passes, which is why
    // at least 64 + 2 * 3 = 70 polls are expected below.
    ASSERT_TRUE(waitForPolls(20, 3));
    EXPECT_EQ(query->addresses(), (std::vector<int>{5, 9, 20}));
    finish();

    const std::vector<Record> r = listener.records();
    const std::size_t search =
        indexOf(r, [](const Record& x) { return isMessage(x, "Поиск приборов"); });
    ASSERT_LT(search, r.size());
    EXPECT_EQ(messages(r, "Поиск приборов"), 1u);
    const std::vector<int> polled = polledAddresses(r, search);
    ASSERT_GE(polled.size(), 64u + 6u);
    EXPECT_EQ(std::vector<int>(polled.begin(), polled.begin() + 64), range(0, 63));
    // After the 64 search polls the list repeats in order: k = 64 gives 5, 65 gives 9, 66 gives 20
    // and 67 gives 5 again.
    for (std::size_t k = 64; k < polled.size(); ++k) {
        EXPECT_EQ(polled[k], (std::vector<int>{5, 9, 20})[(k - 64) % 3]) << "poll " << k;
    }
}

TEST_F(QueryThreadTest, AnEmptySearchIsRepeatedWithItsMessage) {
    open({}, true);
    query->start();
    // The second message proves that the first search has run to its end, so the polls between the
    // two messages form one complete sweep.
    ASSERT_TRUE(waitFor([](const auto& r) { return messages(r, "Поиск приборов") >= 2; }));
    EXPECT_EQ(query->addresses(), std::vector<int>{});
    finish();

    const std::vector<Record> r = listener.records();
    const auto isSearch = [](const Record& x) { return isMessage(x, "Поиск приборов"); };
    const std::size_t first = indexOf(r, isSearch);
    const std::size_t second = indexOf(r, isSearch, first + 1);
    ASSERT_LT(second, r.size());
    EXPECT_EQ(polledAddresses(r, first, second), range(0, 63));
}

TEST_F(QueryThreadTest, APassTakesAtLeastTheCycle) {
    open({"5"}, true);
    query->start();
    // One poll at the search, then one per pass.
    ASSERT_TRUE(waitForPolls(5, 5));
    finish();
    const std::vector<Clock::time_point> times = listener.pollTimes(5);
    // times[0] belongs to the search and times[1] to the first pass, so k = 2 is the first gap
    // between two passes. Five polls give at least three such gaps.
    for (std::size_t k = 2; k < times.size(); ++k) {
        // The floor is 750 ms from the start of a pass to the start of the next; the bound
        // leaves room for the gate's own sleep before the poll.
        EXPECT_GE(times[k] - times[k - 1], 740ms) << "between passes " << k - 1 << " and " << k;
    }
}

TEST_F(QueryThreadTest, SuspendTwiceThenResumeOnceGoesOn) {
    open({"5"}, true);
    query->start();
    ASSERT_TRUE(waitForPolls(5, 2));
    query->suspend();
    query->suspend();
    // Suspension is expected to be a state and not a count: two calls to suspend() are undone by a
    // single resume().
    EXPECT_TRUE(query->isSuspended());
    std::this_thread::sleep_for(200ms);  // the poll in progress, if any, completes
    const std::size_t held = listener.records().size();
    std::this_thread::sleep_for(1500ms);  // two passes' worth
    EXPECT_EQ(listener.records().size(), held) << "polling went on while suspended";

    query->resume();
    EXPECT_FALSE(query->isSuspended());
    // The record still holds the polls from before the suspension, so the wait has to ask for two
    // more than are there now.
    const std::size_t before = polls(listener.records(), 5);
    ASSERT_TRUE(waitForPolls(5, before + 2));
    query->resume();  // without a suspension: nothing happens
    ASSERT_TRUE(waitForPolls(5, before + 3));
}

TEST_F(QueryThreadTest, StopWhileSuspendedEndsTheThreadAndClearsTheSuspension) {
    open({"5"}, true);
    query->start();
    ASSERT_TRUE(waitForPolls(5, 2));
    query->suspend();
    query->stop();
    EXPECT_FALSE(query->isRunning());
    EXPECT_FALSE(query->isSuspended());

    // The next start is not held at the gate.
    listener.clear();
    query->start();
    // The record was cleared before this start, so both polls have to come after it.
    ASSERT_TRUE(waitForPolls(5, 2));

    // And a thread stopped at the gate ends: the destruction returns.
    query->suspend();
    query->stop();
    // Destroying on another thread lets the test measure the wait for the polling thread against
    // kWait.
    auto destroyed = std::async(std::launch::async, [this] { finish(); });
    EXPECT_EQ(destroyed.wait_for(kWait), std::future_status::ready);
}

TEST_F(QueryThreadTest, ASuspensionWithoutThreadHoldsTheNextStartAtItsFirstGate) {
    open({"5"}, true);
    query->suspend();
    query->start();
    std::this_thread::sleep_for(500ms);
    std::vector<Record> r = listener.records();
    // The reset message is sent ahead of the first gate, whereas the reset commands and polls lie
    // behind it, so exactly one record may exist while the thread is held.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(isMessage(r[0], "Сброс всех адресов"));

    query->resume();
    ASSERT_TRUE(waitForPolls(5, 2));
}

TEST_F(QueryThreadTest, AStopDuringThePauseEndsItAtOnce) {
    open({"5"}, true);
    query->start();
    ASSERT_TRUE(waitForPolls(5, 3));
    // The poll of the only device takes some 30 ms; the rest of the 750 ms is pause.
    std::this_thread::sleep_for(100ms);
    const Clock::time_point asked = Clock::now();
    // The measured time includes the wait for the thread to end, not just the request to stop.
    finish();
    const auto took = Clock::now() - asked;
    // Far below the ~600 ms of pause left, far above the 100 ms the loop is allowed.
    EXPECT_LT(took, 450ms);
}

TEST_F(QueryThreadTest, WithAutoResetAllADeviceResetResetsTheList) {
    open({"5", "9"}, true);
    query->setAutoResetAll(true);
    query->start();
    ASSERT_TRUE(waitForPolls(9, 2));
    // Marks the end of the start-up records, so that the searches below find only what the
    // device's own reset caused.
    const std::size_t before = listener.records().size();
    bus->execute("set 5 resetbit=yes");
    ASSERT_TRUE(waitFor([](const auto& r) { return messages(r, "Сброс системы") >= 1; }));
    // One more poll of 9 after the message ensures that the reset commands and the continued pass
    // are recorded before the thread ends.
    ASSERT_TRUE(waitForPolls(9, polls(listener.records(), 9) + 1));
    finish();

    const std::vector<Record> r = listener.records();
    const std::size_t reset = indexOf(
        r, [](const Record& x) { return isMessage(x, "Сброс системы"); }, before);
    ASSERT_LT(reset, r.size());
    // The device's reset report comes before the message, within the poll of 5.
    EXPECT_LT(indexOf(
                  r, [](const Record& x) { return x.callback == "onDeviceReset"; }, before),
              reset);
    std::vector<int> targets;
    std::size_t k = reset + 1;
    // Only the devices on the list are reset, not the whole address range. The loop leaves `k` at
    // the first record that is not a command.
    for (; k < r.size() && r[k].callback == "onCommand"; ++k) {
        EXPECT_TRUE(r[k].reset && r[k].confirmed) << r[k].line;
        targets.push_back(r[k].address);
    }
    EXPECT_EQ(targets, (std::vector<int>{5, 9}));
    // The pass goes on with the address after 5.
    ASSERT_LT(k, r.size());
    EXPECT_EQ(r[k].callback, "onCurrentAddress");
    EXPECT_EQ(r[k].address, 9);
    EXPECT_FALSE(control.device(5).resetReceived());
}

TEST_F(QueryThreadTest, WithoutAutoResetAllADeviceResetOnlyClearsItsFlag) {
    open({"5", "9"}, true);
    query->setAutoResetAll(false);
    query->start();
    ASSERT_TRUE(waitForPolls(9, 2));
    bus->execute("set 5 resetbit=yes");
    ASSERT_TRUE(waitFor([](const auto& r) {
        return countIf(r, [](const Record& x) { return x.callback == "onDeviceReset"; }) >= 1;
    }));
    // Two further polls of 9 give the loop time in which an unwanted reset command would show up
    // in the record.
    ASSERT_TRUE(waitForPolls(9, polls(listener.records(), 9) + 2));
    finish();

    const std::vector<Record> r = listener.records();
    EXPECT_EQ(messages(r, "Сброс системы"), 0u);
    const std::size_t search =
        indexOf(r, [](const Record& x) { return isMessage(x, "Поиск приборов"); });
    ASSERT_LT(search, r.size());
    // Reset commands sent at start-up are not of interest, so only the records from the search
    // onwards are counted.
    const std::vector<Record> later(r.begin() + static_cast<long>(search), r.end());
    const std::size_t resets =
        countIf(later, [](const Record& x) { return x.callback == "onCommand"; });
    EXPECT_EQ(resets, 0u) << "no reset command after the search";
    EXPECT_FALSE(control.device(5).resetReceived());
}

}  // namespace
}  // namespace kestrava::testing
