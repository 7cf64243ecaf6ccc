#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "rs485/Byte9Stream.h"
#include "rs485/RS485Connection.h"
#include "zorvel_protocol/DualProtocol.h"
#include "zorvel_protocol/WrongProtocolException.h"
#include "zorvel_sim/Simulator.h"

using namespace zorvel_protocol;
using zorvel_sim::Counters;
using zorvel_sim::DeviceState;
using zorvel_sim::TraceEntry;
using zorvel_sim::Variant;

namespace {

constexpr auto kPatience = std::chrono::seconds(5);

// The whole protocol over a pseudo-terminal against the simulated installation, with the
// link set up as the system sets it up (10 ms read window, 19200 baud).
struct SimulatedBus : ::testing::Test {
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        connection.setTimeout(10);
        ASSERT_TRUE(connection.open(sim.portPath(), 19200));
    }

    void add(int address, Variant variant) {
        DeviceState device = DeviceState::make(address);
        device.variant = variant;
        ASSERT_EQ(sim.setDevice(device), "");
    }

    void execute(const std::string& line) { ASSERT_TRUE(sim.execute(line).ok) << line; }

    // The simulator sees the last character of an exchange a little after the call returns.
    bool simulatorSees(const std::function<bool(const Counters&)>& condition) {
        return sim.waitFor(condition, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::milliseconds(kPatience)));
    }

    zorvel_sim::Simulator sim;
    rs485::RS485Connection connection;
    rs485::Byte9Stream stream{connection};
    DualProtocol protocol{stream};
};

TEST_F(SimulatedBus, EachVariantReadsItsOwnDevicesCompletely) {
    add(5, Variant::Standard);
    add(6, Variant::Extended);
    bool confirmed = false;
    const oldp::Answer standard = protocol.queryOld(5, confirmed);
    EXPECT_TRUE(standard.isComplete());
    EXPECT_TRUE(confirmed);
    const newp::Answer extended = protocol.queryNew(6, confirmed);
    EXPECT_TRUE(extended.isComplete());
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(simulatorSees([](const Counters& c) { return c.acks[5] == 1 && c.acks[6] == 1; }));

    const oldp::Answer absent = protocol.queryOld(7, confirmed);
    EXPECT_TRUE(absent.words.empty());
    EXPECT_FALSE(confirmed);
}

TEST_F(SimulatedBus, QueryOldFindsAnExtendedDeviceAndRaisesAfterAcknowledgingIt) {
    add(5, Variant::Extended);
    bool confirmed = false;
    EXPECT_THROW(protocol.queryOld(5, confirmed), WrongProtocolException);
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(simulatorSees([](const Counters& c) { return c.acks[5] == 1; }));
}

TEST_F(SimulatedBus, QueryNewFindsAStandardDeviceAndRaisesAfterAcknowledgingIt) {
    add(5, Variant::Standard);
    bool confirmed = false;
    EXPECT_THROW(protocol.queryNew(5, confirmed), WrongProtocolException);
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(simulatorSees([](const Counters& c) { return c.acks[5] == 1; }));
}

TEST_F(SimulatedBus, BadCheckSumIsRejectedWithZeroOnlyAbove63) {
    add(5, Variant::Extended);
    add(100, Variant::Extended);
    execute("crc 5 1");
    execute("crc 100 1");

    bool confirmed = true;
    const newp::Answer low = protocol.queryNew(5, confirmed);
    EXPECT_EQ(low.words.size(), newp::Answer::LENGTH);
    EXPECT_FALSE(low.isComplete());
    EXPECT_FALSE(confirmed);

    const newp::Answer high = protocol.queryNew(100, confirmed);
    EXPECT_EQ(high.words.size(), newp::Answer::LENGTH);
    EXPECT_FALSE(high.isComplete());
    EXPECT_TRUE(confirmed);

    EXPECT_TRUE(simulatorSees([](const Counters& c) { return c.nacks[100] == 1; }));
    const Counters c = sim.counters();
    EXPECT_EQ(c.nacks[5] + c.acks[5], 0u);
    EXPECT_EQ(c.acks[100], 0u);
}

TEST_F(SimulatedBus, CommandsAreConfirmedOnlyByTheAddressedDeviceOfTheirVariant) {
    add(5, Variant::Standard);
    add(100, Variant::Extended);

    oldp::Command reset(5);
    reset.setReset(true);
    reset.updateCrc();
    EXPECT_TRUE(protocol.send(reset));

    newp::Command outputs(100);
    outputs.setOutputEnable(2, true);
    outputs.updateCrc();
    EXPECT_TRUE(protocol.send(outputs));
    EXPECT_TRUE(simulatorSees([](const Counters& c) {
        return c.commandsApplied[5] == 1 && c.commandsApplied[100] == 1;
    }));
    EXPECT_EQ(sim.device(100)->outputs, 0x02);

    oldp::Command nobody(6);
    nobody.setReset(true);
    nobody.updateCrc();
    EXPECT_FALSE(protocol.send(nobody));

    newp::Command otherVariant(5);
    otherVariant.setReset(true);
    otherVariant.updateCrc();
    EXPECT_FALSE(protocol.send(otherVariant));

    // A standard frame whose check sum fails is taken for the start of an extended one, so
    // the device only drops it when the next address character comes.
    reset.setFire(true);
    EXPECT_FALSE(protocol.send(reset));
    reset.updateCrc();
    EXPECT_TRUE(protocol.send(reset));
    EXPECT_TRUE(simulatorSees([](const Counters& c) {
        return std::accumulate(c.commandsRejected.begin(), c.commandsRejected.end(), 0) == 1 &&
               c.commandsApplied[5] == 2;
    }));
}

// One thread polls, another sends commands, through one protocol object as the engine does.
// Read back from the simulator's trace: no command starts between a device's answer and our
// acknowledgement of it, and no query lands inside a command frame.
TEST_F(SimulatedBus, PollingAndCommandsNeverInterleaveOnTheBus) {
    for (int a = 1; a <= 3; ++a) {
        add(a, Variant::Standard);
    }
    add(9, Variant::Standard);
    sim.clearTrace();

    constexpr int kPolls = 120;
    constexpr int kCommands = 30;
    std::atomic<int> unconfirmedPolls{0};
    std::atomic<int> refusedCommands{0};
    std::thread poller([&] {
        for (int i = 0; i < kPolls; ++i) {
            bool confirmed = false;
            protocol.queryOld(static_cast<unsigned>(1 + i % 3), confirmed);
            if (!confirmed) {
                ++unconfirmedPolls;
            }
        }
    });
    std::thread commander([&] {
        for (int i = 0; i < kCommands; ++i) {
            oldp::Command c(9);
            c.setEnableOutputs(i % 2 == 0);
            c.updateCrc();
            if (!protocol.send(c)) {
                ++refusedCommands;
            }
        }
    });
    poller.join();
    commander.join();
    EXPECT_TRUE(simulatorSees([](const Counters& c) {
        return c.acks[1] + c.acks[2] + c.acks[3] + c.commandsApplied[9] >= kPolls + kCommands;
    })) << "polls and commands lost on the way";

    int inversions = 0;
    bool awaitingAck = false;
    bool inCommand = false;
    int commandsSeen = 0;
    for (const TraceEntry& e : sim.trace()) {
        if (e.kind == TraceEntry::Kind::Answer) {
            awaitingAck = true;
        } else if (e.kind == TraceEntry::Kind::Reply) {
            inCommand = false;
        } else if (e.kind == TraceEntry::Kind::Received) {
            const bool query = e.text.rfind("query", 0) == 0;
            const bool command = e.text == "command";
            if ((command || query) && (awaitingAck || inCommand)) {
                ADD_FAILURE() << "at " << e.format();
                ++inversions;
            }
            if (e.text.rfind("ack", 0) == 0) {
                awaitingAck = false;
            }
            if (command) {
                inCommand = true;
                ++commandsSeen;
            }
        }
    }
    EXPECT_EQ(inversions, 0);
    EXPECT_EQ(commandsSeen, kCommands);
    EXPECT_EQ(unconfirmedPolls, 0);
    EXPECT_EQ(refusedCommands, 0);
    const Counters c = sim.counters();
    EXPECT_EQ(c.ignored, 0u);
    EXPECT_EQ(c.commandsRejected[9], 0u);
}

}  // namespace
