#include "kestrava/Kestrava.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "SimulatedInstallation.h"

namespace kestrava::testing {
namespace {

namespace newp = zorvel_protocol::newp;
namespace oldp = zorvel_protocol::oldp;

bool isCommand(const Record& r) {
    return r.callback == "onCommand";
}

// The commands raised from index `from` on.
std::vector<Record> commandsFrom(const std::vector<Record>& records, std::size_t from) {
    std::vector<Record> out;
    for (std::size_t i = from; i < records.size(); ++i) {
        if (isCommand(records[i])) {
            out.push_back(records[i]);
        }
    }
    return out;
}

std::vector<int> addressesOf(const std::vector<Record>& records) {
    std::vector<int> out;
    for (const Record& r : records) {
        out.push_back(r.address);
    }
    return out;
}

// The facade over the simulated bus. The listener is declared first: it outlives the facade and
// so hears anything a thread left behind by the facade might still do.
class KestravaTest : public ::testing::Test {
protected:
    void open(std::initializer_list<const char*> devices) {
        bus = std::make_unique<SimulatedInstallation>(devices);
        monitor = std::make_unique<Kestrava>();
        monitor->setListener(&listener);
        ASSERT_TRUE(monitor->connect(bus->port()));
    }

    bool waitFor(const std::function<bool(const std::vector<Record>&)>& done) {
        return listener.waitFor(done, kWait);
    }
    bool waitForCommands(std::size_t count, std::size_t from = 0) {
        return waitFor([&](const auto& r) { return commandsFrom(r, from).size() >= count; });
    }

    TimedListener listener;
    std::unique_ptr<SimulatedInstallation> bus;
    std::unique_ptr<Kestrava> monitor;
};

TEST_F(KestravaTest, StartsWithTheOptionsOfAFreshProgram) {
    Kestrava fresh;
    EXPECT_FALSE(fresh.isNewProtocol());
    EXPECT_FALSE(fresh.isFastQuery());
    EXPECT_FALSE(fresh.isAutoResetAll());
    EXPECT_FALSE(fresh.isPrintAnswers());
    EXPECT_FALSE(fresh.isPrintCommands());
    EXPECT_TRUE(fresh.isQueryRepeat());
    EXPECT_FALSE(fresh.isQueryRunning());
    fresh.setNewProtocol();
    fresh.setFastQuery(true);
    fresh.setAutoResetAll(true);
    fresh.setPrintAnswers(true);
    fresh.setPrintCommands(true);
    fresh.setQueryRepeat(false);
    EXPECT_TRUE(fresh.isNewProtocol());
    EXPECT_TRUE(fresh.isFastQuery());
    EXPECT_TRUE(fresh.isAutoResetAll());
    EXPECT_TRUE(fresh.isPrintAnswers());
    EXPECT_TRUE(fresh.isPrintCommands());
    EXPECT_FALSE(fresh.isQueryRepeat());
    fresh.setOldProtocol();
    EXPECT_FALSE(fresh.isNewProtocol());
}

struct ToAllCase {
    bool selectExtended;  // the variant polled with, which must not matter
    bool extendedCommand;
    int highest;
};

class ToAllWhileStoppedTest : public KestravaTest,
                              public ::testing::WithParamInterface<ToAllCase> {};

TEST_P(ToAllWhileStoppedTest, TargetsEveryAddressOfTheCommandsVariant) {
    const ToAllCase c = GetParam();
    open({});
    if (c.selectExtended) {
        monitor->setNewProtocol();
    }
    if (c.extendedCommand) {
        newp::Command command;
        command.setLoop1Enable(true);
        monitor->sendCommandToAll(command);
    } else {
        oldp::Command command;
        command.setFire(true);
        monitor->sendCommandToAll(command);
    }
    ASSERT_TRUE(waitForCommands(static_cast<std::size_t>(c.highest) + 1));
    monitor.reset();
    EXPECT_EQ(addressesOf(commandsFrom(listener.records(), 0)), range(0, c.highest));
}

INSTANTIATE_TEST_SUITE_P(Variants, ToAllWhileStoppedTest,
                         ::testing::Values(ToAllCase{true, false, 63},
                                           ToAllCase{false, true, 127}));

struct ResetAllCase {
    bool extended;
    int highest;
    std::size_t characters;
};

class ResetAllTest : public KestravaTest, public ::testing::WithParamInterface<ResetAllCase> {};

TEST_P(ResetAllTest, SendsResetCommandsOfTheVariantInUse) {
    const ResetAllCase c = GetParam();
    open({"5", "70 variant=extended"});
    if (c.extended) {
        monitor->setNewProtocol();
    }
    monitor->setPrintCommands(true);
    monitor->resetAll();
    ASSERT_TRUE(waitForCommands(static_cast<std::size_t>(c.highest) + 1));
    monitor.reset();

    const std::vector<Record> sent = commandsFrom(listener.records(), 0);
    EXPECT_EQ(addressesOf(sent), range(0, c.highest));
    // "Отправка команды (C5 01 93 20)": the characters of the frame, each two digits.
    const std::regex frame("Отправка команды \\(((?:[0-9A-F]{2} )*[0-9A-F]{2})\\)( - OK)?");
    for (const Record& r : sent) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.text, m, frame)) << r.text;
        EXPECT_EQ((m[1].length() + 1) / 3, static_cast<long>(c.characters)) << r.text;
        EXPECT_TRUE(r.reset);
        // Only the device of the same variant takes the command.
        EXPECT_EQ(r.confirmed, r.address == (c.extended ? 70 : 5)) << r.line;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, ResetAllTest,
                         ::testing::Values(ResetAllCase{false, 63, 4}, ResetAllCase{true, 127, 8}));

TEST_F(KestravaTest, ACommandToAllWhileFastPollingGoesToTheFoundDevicesOnly) {
    open({"3", "7", "12"});
    monitor->setFastQuery(true);
    monitor->startQuery();
    ASSERT_TRUE(waitFor([](const auto& r) { return polls(r, 12) >= 3; }));
    const std::size_t from = listener.records().size();
    oldp::Command command(40);
    command.setEnableEquipment(true);
    monitor->sendCommandToAll(command);
    ASSERT_TRUE(waitForCommands(3, from));
    monitor->stopQuery();
    monitor.reset();

    const std::vector<Record> r = listener.records();
    const std::vector<Record> sent = commandsFrom(r, from);
    EXPECT_EQ(addressesOf(sent), (std::vector<int>{3, 7, 12}));
    for (const Record& c : sent) {
        EXPECT_TRUE(c.confirmed && !c.reset) << c.line;
    }
    // Consecutive: no poll between them.
    const std::size_t first = indexOf(r, isCommand, from);
    ASSERT_LE(first + 3, r.size());
    for (std::size_t i = first; i < first + 3; ++i) {
        EXPECT_EQ(r[i].callback, "onCommand");
    }
    for (int address : {3, 7, 12}) {
        // The reset at the start, then this command.
        EXPECT_EQ(bus->sim.counters().commandsApplied[static_cast<std::size_t>(address)], 2u);
    }
    EXPECT_EQ(bus->sim.counters().commandsApplied[40], 0u);
}

TEST_F(KestravaTest, ACommandToAllBeforeTheSearchFoundAnyDeviceSendsNothing) {
    open({});
    monitor->setFastQuery(true);
    monitor->startQuery();
    ASSERT_TRUE(waitFor([](const auto& r) { return messages(r, "Поиск приборов") >= 1; }));
    const std::size_t from = listener.records().size();
    monitor->resetAll();
    oldp::Command command(9);
    command.setFire(true);
    command.updateCrc();
    monitor->sendCommandToAll(command);
    // Let the search go on for a while: the command threads have long had their turn.
    ASSERT_TRUE(waitFor([](const auto& r) { return polls(r, 20) >= 1; }));
    monitor->stopQuery();
    monitor.reset();
    EXPECT_TRUE(commandsFrom(listener.records(), from).empty());
}

TEST_F(KestravaTest, StartingAgainStartsFromAnEmptyModel) {
    open({"5"});
    monitor->setFastQuery(true);
    monitor->startQuery();
    ASSERT_TRUE(waitFor([](const auto& r) { return polls(r, 5) >= 2; }));
    // Found again only if the model was cleared: the device itself answered all along.
    monitor->startQuery();
    ASSERT_TRUE(waitFor([](const auto& r) { return messages(r, "Поиск приборов") >= 2; }));
    monitor.reset();

    const std::vector<Record> r = listener.records();
    EXPECT_EQ(messages(r, "Сброс всех адресов"), 2u);
    const std::size_t found =
        countIf(r, [](const Record& x) { return x.callback == "onDeviceFound" && x.address == 5; });
    EXPECT_EQ(found, 2u);
}

TEST_F(KestravaTest, ChangingFastQueryWaitsForTheNextStart) {
    open({"5"});
    monitor->setFastQuery(true);
    monitor->startQuery();
    ASSERT_TRUE(waitFor([](const auto& r) { return polls(r, 5) >= 2; }));
    monitor->setFastQuery(false);
    const std::size_t from = listener.records().size();
    ASSERT_TRUE(waitFor([](const auto& r) { return polls(r, 5) >= 4; }));
    for (int address : polledAddresses(listener.records(), from)) {
        EXPECT_EQ(address, 5);
    }
    monitor->startQuery();
    ASSERT_TRUE(waitFor([](const auto& r) { return polls(r, 63) >= 1; }));
    monitor.reset();
    EXPECT_EQ(messages(listener.records(), "Поиск приборов"), 1u);
}

TEST_F(KestravaTest, AStandardCommandToAllWhileExtendedPollingGoesOnlyToStandardAddresses) {
    open({"10 variant=extended", "70 variant=extended"});
    monitor->setNewProtocol();
    monitor->setFastQuery(true);
    monitor->startQuery();
    ASSERT_TRUE(waitFor([](const auto& r) { return polls(r, 70) >= 2; }));
    const std::size_t from = listener.records().size();
    oldp::Command command;
    command.setFire(true);
    monitor->sendCommandToAll(command);
    ASSERT_TRUE(waitForCommands(1, from));
    monitor->stopQuery();
    monitor.reset();
    // A standard frame would carry 70 as address 0.
    EXPECT_EQ(addressesOf(commandsFrom(listener.records(), from)), std::vector<int>{10});
}

struct ToAllAtStartCase {
    bool extended;
    bool fastQuery;
    int highest;
};

class ToAllAtStartTest : public KestravaTest,
                         public ::testing::WithParamInterface<ToAllAtStartCase> {};

// Polling begins by resetting every address, before it has any list; a command to all given
// then is not lost.
TEST_P(ToAllAtStartTest, ACommandToAllDuringTheFirstResetGoesToEveryAddress) {
    const ToAllAtStartCase c = GetParam();
    open({});
    if (c.extended) {
        monitor->setNewProtocol();
    }
    monitor->setFastQuery(c.fastQuery);
    // Held at its first gate, inside the reset, until the command is queued.
    monitor->suspendQuery();
    monitor->startQuery();
    ASSERT_TRUE(waitFor([](const auto& r) { return messages(r, "Сброс всех адресов") >= 1; }));
    if (c.extended) {
        newp::Command command;
        command.setLoop1Enable(true);
        monitor->sendCommandToAll(command);
    } else {
        oldp::Command command;
        command.setFire(true);
        monitor->sendCommandToAll(command);
    }
    monitor->resumeQuery();
    const auto notResets = [](const std::vector<Record>& r) {
        std::vector<Record> out;
        for (const Record& x : commandsFrom(r, 0)) {
            if (!x.reset) {
                out.push_back(x);
            }
        }
        return out;
    };
    ASSERT_TRUE(waitFor([&](const auto& r) {
        return notResets(r).size() >= static_cast<std::size_t>(c.highest) + 1;
    }));
    monitor->stopQuery();
    monitor.reset();
    EXPECT_EQ(addressesOf(notResets(listener.records())), range(0, c.highest));
}

INSTANTIATE_TEST_SUITE_P(Variants, ToAllAtStartTest,
                         ::testing::Values(ToAllAtStartCase{false, false, 63},
                                           ToAllAtStartCase{false, true, 63},
                                           ToAllAtStartCase{true, false, 127}));

bool isLoss(const Record& r) {
    return r.callback == "onDisconnect";
}

TEST_F(KestravaTest, CommandListsOnALostConverterReportItOnceAndListsAfterAReconnectGoOut) {
    open({"5"});
    monitor->setNewProtocol();
    for (int list = 0; list < 3; ++list) {
        monitor->resetAll();
    }
    // The converter goes while the first list is on the bus and the other two wait behind it.
    ASSERT_TRUE(waitForCommands(1));
    bus->execute("unplug");
    ASSERT_TRUE(waitFor([](const auto& r) { return countIf(r, isLoss) >= 1; }));
    ASSERT_TRUE(monitor->disconnect());
    bus->execute("replug");
    ASSERT_TRUE(monitor->connect(bus->port()));
    monitor->resetAll();
    ASSERT_TRUE(
        waitFor([](const auto& r) { return commandsFrom(r, indexOf(r, isLoss)).size() >= 128; }));
    monitor.reset();

    const std::vector<Record> r = listener.records();
    EXPECT_EQ(countIf(r, isLoss), 1u);
    EXPECT_EQ(addressesOf(commandsFrom(r, indexOf(r, isLoss))), range(0, 127));
}

TEST_F(KestravaTest, DisconnectingStopsTheListOnTheBusAndDropsThoseQueuedBehindIt) {
    open({"5"});
    monitor->setNewProtocol();
    monitor->resetAll();
    monitor->resetAll();
    ASSERT_TRUE(waitForCommands(2));
    // Without waiting for the 126 commands left in the first list, nor for the second list.
    ASSERT_TRUE(monitor->disconnect());
    const std::size_t sent = commandsFrom(listener.records(), 0).size();
    monitor.reset();
    EXPECT_LT(sent, 128u);
    EXPECT_EQ(commandsFrom(listener.records(), 0).size(), sent);
    EXPECT_EQ(countIf(listener.records(), isLoss), 0u);
}

// A poll can hold the control for long: a device that went silent costs 30 receive windows, and
// the operator's window may keep the polling thread waiting in a callback. The facade must still
// wait for everything it started before it goes.
class KestravaDestructionTest : public KestravaTest {
protected:
    // Returns once the polling thread is held in the poll of address 2 for another 1.5 s.
    void holdALongPoll() {
        open({"1", "2", "3"});
        monitor->setFastQuery(true);
        monitor->startQuery();
        ASSERT_TRUE(waitFor([](const auto& r) { return polls(r, 3) >= 2; }));
        listener.slowFor = 1500ms;
        const std::size_t before = polls(listener.records(), 2);
        listener.slowAddress = 2;
        ASSERT_TRUE(waitFor([&](const auto& r) { return polls(r, 2) > before; }));
        // The query itself comes after the slow callback, and finds the device silent.
        bus->execute("silent 2");
    }

    // Nothing may reach the listener once the facade is gone.
    void expectSilenceAfterDestruction() {
        const std::size_t after = listener.records().size();
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(listener.records().size(), after) << listener.records().back().line;
    }
};

TEST_F(KestravaDestructionTest, WaitsForCommandThreadsQueuedBehindALongPoll) {
    holdALongPoll();
    for (int address = 1; address <= 3; ++address) {
        oldp::Command command(static_cast<unsigned>(address));
        command.setFire(true);
        command.updateCrc();
        monitor->sendCommand(command);
    }
    oldp::Command command;
    command.setEnableOutputs(true);
    monitor->sendCommandToAll(command);
    const std::size_t commandsBefore = commandsFrom(listener.records(), 0).size();
    monitor.reset();
    // The queued commands were sent, not dropped, before the facade went.
    EXPECT_EQ(commandsFrom(listener.records(), 0).size(), commandsBefore + 6);
    expectSilenceAfterDestruction();
}

TEST_F(KestravaDestructionTest, WaitsForAPollingThreadLetGoInALongPoll) {
    holdALongPoll();
    monitor->stopQuery();
    EXPECT_FALSE(monitor->isQueryRunning());
    // stopQuery returned after 750 ms; the thread it let go is still inside the poll of 2.
    const std::size_t lostBefore =
        countIf(listener.records(), [](const Record& r) { return r.callback == "onDeviceLost"; });
    EXPECT_EQ(lostBefore, 0u);
    monitor.reset();
    // The destruction waited for that poll to end.
    const std::size_t lostAfter = countIf(listener.records(), [](const Record& r) {
        return r.callback == "onDeviceLost" && r.address == 2;
    });
    EXPECT_EQ(lostAfter, 1u);
    expectSilenceAfterDestruction();
}

// The operator's window while it is busy with the event of a command: the command thread holds
// the control's mutex and waits for the window's thread, which is the thread that starts polling.
class HeldCommandListener : public TimedListener {
public:
    void onCommand(const zorvel_system::CommandEvent& event) override {
        TimedListener::onCommand(event);
        std::unique_lock<std::mutex> lock(gateMutex);
        if (held) {
            return;
        }
        held = true;
        gate.notify_all();
        gate.wait(lock, [this] { return released; });
    }

    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(gateMutex);
        return gate.wait_for(lock, kWait, [this] { return held; });
    }

    void release() {
        std::lock_guard<std::mutex> lock(gateMutex);
        released = true;
        gate.notify_all();
    }

private:
    std::mutex gateMutex;
    std::condition_variable gate;
    bool held = false;
    bool released = false;
};

TEST(KestravaStartTest, StartingDoesNotWaitForACommandWhoseEventIsHeld) {
    HeldCommandListener listener;
    SimulatedInstallation bus({"5"});
    auto monitor = std::make_unique<Kestrava>();
    monitor->setListener(&listener);
    ASSERT_TRUE(monitor->connect(bus.port()));
    monitor->setFastQuery(true);
    oldp::Command command(5);
    command.setReset(true);
    command.updateCrc();
    monitor->sendCommand(command);
    ASSERT_TRUE(listener.waitUntilHeld());

    std::future<void> started = std::async(std::launch::async, [&] { monitor->startQuery(); });
    const bool returned = started.wait_for(kWait) == std::future_status::ready;
    listener.release();
    started.wait();
    ASSERT_TRUE(returned) << "startQuery waited for the command thread";

    ASSERT_TRUE(listener.waitFor(
        [](const auto& r) { return messages(r, "Поиск приборов") >= 1 && polls(r, 5) >= 2; },
        kWait));
    monitor.reset();
    // The new period begins after the command, whose events were not lost, and the model was
    // cleared before the first poll: device 5 is found anew.
    const std::vector<Record> r = listener.records();
    const std::size_t commandAt = indexOf(r, isCommand);
    const std::size_t resetAllAt =
        indexOf(r, [](const Record& x) { return isMessage(x, "Сброс всех адресов"); });
    const std::size_t foundAt = indexOf(
        r, [](const Record& x) { return x.callback == "onDeviceFound" && x.address == 5; },
        resetAllAt);
    ASSERT_LT(commandAt, r.size());
    EXPECT_EQ(r[commandAt].address, 5);
    EXPECT_LT(commandAt, resetAllAt);
    EXPECT_LT(resetAllAt, foundAt);
    EXPECT_LT(foundAt, r.size());
}

}  // namespace
}  // namespace kestrava::testing
