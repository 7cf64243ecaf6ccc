#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "rs485/Byte9Stream.h"
#include "rs485/RS485Connection.h"
#include "rs485/SerialPort.h"
#include "zorvel_protocol/Confirmation.h"
#include "zorvel_protocol/Crc16.h"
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

// What the link did to the real port, in the order it did it: every write with the parity it
// went out under, and every read with what it returned. Taken on the monitor's side of the
// line, so that it shows the order of the transactions however late the simulator reads them.
class RecordingPort : public rs485::SerialPort {
public:
    struct Op {
        bool write = false;
        bool mark = false;  // write: the ninth bit of its characters
        std::vector<uint8_t> bytes;
    };

    explicit RecordingPort(std::unique_ptr<rs485::SerialPort> port) : port_(std::move(port)) {}

    std::vector<Op> ops() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ops_;
    }

    bool open(const std::string& name, unsigned baud) override {
        mark_ = false;
        return port_->open(name, baud);
    }
    bool close() override { return port_->close(); }
    bool isOpen() const override { return port_->isOpen(); }
    const rs485::OpenFailure& lastOpenFailure() const override { return port_->lastOpenFailure(); }
    bool setReadTimeouts(unsigned interval, unsigned total) override {
        return port_->setReadTimeouts(interval, total);
    }
    bool setBaudRate(unsigned baud) override { return port_->setBaudRate(baud); }
    unsigned baudRate() const override { return port_->baudRate(); }
    rs485::Parity parity() const override { return port_->parity(); }
    void setParity(bool mark) override {
        port_->setParity(mark);
        mark_ = mark;
    }
    void purge(bool transmit, bool receive) override { port_->purge(transmit, receive); }
    unsigned write(const uint8_t* data, unsigned size) override {
        record({true, mark_, {data, data + size}});
        return port_->write(data, size);
    }
    void drain() override { port_->drain(); }
    unsigned read(uint8_t* data, unsigned size) override {
        const unsigned got = port_->read(data, size);
        record({false, false, {data, data + got}});
        return got;
    }
    void sleepMs(unsigned ms) override { port_->sleepMs(ms); }

private:
    void record(Op op) {
        std::lock_guard<std::mutex> lock(mutex_);
        ops_.push_back(std::move(op));
    }

    std::unique_ptr<rs485::SerialPort> port_;
    std::atomic<bool> mark_{false};
    mutable std::mutex mutex_;
    std::vector<Op> ops_;
};

// The record as whole transactions: a query, what was read for it and, only after a complete
// answer with a good check sum, its acknowledgement; or a command's address, its data and the
// read of its reply. Returns where the record stops being that, empty when it never does.
std::string interleaving(const std::vector<RecordingPort::Op>& ops, int& queries, int& commands) {
    auto describe = [&](std::size_t i) {
        std::string text = "op " + std::to_string(i) + (ops[i].write ? " write" : " read");
        for (uint8_t b : ops[i].bytes) {
            text += " " + std::to_string(b);
        }
        return text;
    };
    auto isRead = [&](std::size_t i) { return i < ops.size() && !ops[i].write; };
    for (std::size_t i = 0; i < ops.size();) {
        const RecordingPort::Op& first = ops[i];
        if (!first.write || !first.mark || first.bytes.size() != 1) {
            return describe(i) + ": no query or command starts here";
        }
        if ((first.bytes[0] & 0x80) == 0) {
            ++queries;
            std::vector<uint8_t> answer;
            for (++i; isRead(i); ++i) {
                answer.insert(answer.end(), ops[i].bytes.begin(), ops[i].bytes.end());
            }
            const bool complete =
                answer.size() == oldp::Answer::LENGTH && zorvel_protocol::crc16(answer) == 0;
            const bool acknowledged =
                i < ops.size() && ops[i].write && !ops[i].mark &&
                ops[i].bytes == std::vector<uint8_t>{Confirmation::ANSWER_ACK};
            if (complete != acknowledged) {
                return describe(i < ops.size() ? i : i - 1) +
                       (complete ? ": a complete answer without its acknowledgement"
                                 : ": an acknowledgement without a complete answer");
            }
            i += acknowledged ? 1 : 0;
        } else {
            ++commands;
            if (i + 1 >= ops.size() || !ops[i + 1].write || ops[i + 1].mark ||
                ops[i + 1].bytes.size() != oldp::Command::LENGTH - 1) {
                return describe(i) + ": a command address not followed by its data";
            }
            i += 2;
            if (!isRead(i)) {
                return describe(i - 1) + ": a command whose reply was not read next";
            }
            while (isRead(i)) {
                ++i;
            }
        }
    }
    return {};
}

// One thread polls, another sends commands, through one protocol object as the engine does: each
// transaction stays whole on the line. Checked on what the link did to its port, not on the
// simulator's trace: the simulator takes a character's ninth bit from the parity set when it reads
// it, and a thread that is not scheduled for more than the 10 ms transmit wait reads an
// acknowledgement after the switch to mark (a query to 112) or a command's address after the
// switch to space. Whether an answer comes in time is no concern here either.
TEST(SimulatedBusTransactions, PollingAndCommandsNeverInterleaveOnTheBus) {
    zorvel_sim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    for (int a : {1, 2, 3, 9}) {
        ASSERT_EQ(sim.setDevice(DeviceState::make(a)), "");
    }
    auto port = std::make_unique<RecordingPort>(rs485::makeSystemSerialPort());
    RecordingPort& record = *port;
    rs485::RS485Connection connection(std::move(port));
    connection.setTimeout(10);
    ASSERT_TRUE(connection.open(sim.portPath(), 19200));
    rs485::Byte9Stream stream{connection};
    DualProtocol protocol{stream};

    constexpr int kPolls = 120;
    constexpr int kCommands = 30;
    std::thread poller([&] {
        for (int i = 0; i < kPolls; ++i) {
            bool confirmed = false;
            protocol.queryOld(static_cast<unsigned>(1 + i % 3), confirmed);
        }
    });
    std::thread commander([&] {
        for (int i = 0; i < kCommands; ++i) {
            oldp::Command c(9);
            c.setEnableOutputs(i % 2 == 0);
            c.updateCrc();
            protocol.send(c);
        }
    });
    poller.join();
    commander.join();

    int queries = 0;
    int commands = 0;
    EXPECT_EQ(interleaving(record.ops(), queries, commands), "");
    EXPECT_EQ(queries, kPolls);
    EXPECT_EQ(commands, kCommands);
    // Every character went down the line to the installation, however late it read them.
    std::size_t written = 0;
    for (const RecordingPort::Op& op : record.ops()) {
        written += op.write ? op.bytes.size() : 0;
    }
    auto received = [&] {
        const std::vector<TraceEntry> trace = sim.trace();
        return static_cast<std::size_t>(std::count_if(
            trace.begin(), trace.end(),
            [](const TraceEntry& e) { return e.kind == TraceEntry::Kind::Received; }));
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (received() < written && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(received(), written);
}

}  // namespace
