/*
 * Checks RS485Connection against a fake port that records each operation in order, so the tests
 * can assert on the sequence of calls and their values without a device or real delays. Most tests
 * open the connection, act on it, and then look at the recorded events, clearing them first where
 * only the later ones matter. Reads are fed from queued chunks. The last tests follow the parity
 * bit and the timeout through closing and reopening.
 */
#include "rs485/RS485Connection.h"

#include <gtest/gtest.h>

#include "rs485/FakeSerialPort.h"

using rs485::RS485Connection;
using rs485::testing::FakeSerialPort;
using Op = FakeSerialPort::Op;

namespace {

struct ConnectionFixture : ::testing::Test {
    // The connection owns the fake through its unique_ptr; this raw pointer is only for looking at
    // it and must not be deleted. It has to be declared first, since the connection's initialiser
    // uses it.
    FakeSerialPort* port = new FakeSerialPort;
    RS485Connection connection{std::unique_ptr<FakeSerialPort>(port)};
};

TEST_F(ConnectionFixture, OpenAppliesTheTenMillisecondWindowsAndPurgesBoth) {
    connection.setTimeout(10);
    EXPECT_TRUE(port->events.empty()) << "a closed port is not touched";
    ASSERT_TRUE(connection.open("ttyUSB0", 19200));
    const auto t = port->all(Op::SetTimeouts);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].interval, 10u);
    EXPECT_EQ(t[0].value, 10u);
    EXPECT_EQ(port->events.back().op, Op::Purge);
    EXPECT_EQ(port->events.back().value, 3u);
    // A character takes 11 bits on the line: start, eight data, parity and stop. At 19200 baud
    // that is 11000 / 19200 = 0.5729 ms.
    EXPECT_NEAR(connection.msPerChar(), 0.5729f, 0.0001f);
    EXPECT_EQ(connection.baudRate(), 19200u);
}

TEST_F(ConnectionFixture, TransmitSleepIsLineTimePlusTenTruncated) {
    ASSERT_TRUE(connection.open("x", 19200));
    // Seven characters take 4.01 ms, so the sleep is 14.01 cut to 14; a character time rounded to
    // 0.57 would give 13.99 and fail with 13. Eight take 4.58 ms and also give 14, which shows
    // that the sum is truncated, not rounded. For 512 it is 293.33 + 10, cut to 303.
    const std::pair<unsigned, unsigned> cases[] = {{1, 10}, {3, 11}, {7, 14}, {8, 14}, {512, 303}};
    for (const auto& [size, sleep] : cases) {
        // Drops the events of the open and of the previous size, so that the indexes below count
        // from this write.
        port->events.clear();
        std::vector<uint8_t> data(size, 0x55);
        EXPECT_EQ(connection.write(data.data(), size), size);
        // The receive buffer is purged before the write, never after it.
        ASSERT_EQ(port->events.size(), 4u);
        EXPECT_EQ(port->events[0].op, Op::Purge);
        EXPECT_EQ(port->events[0].value, 2u);
        EXPECT_EQ(port->events[1].op, Op::Write);
        EXPECT_EQ(port->events[2].op, Op::Drain);
        EXPECT_EQ(port->events[3].op, Op::Sleep);
        EXPECT_EQ(port->events[3].value, sleep) << size << " characters";
    }
}

TEST_F(ConnectionFixture, RefusedWriteRaisesWithoutSleeping) {
    ASSERT_TRUE(connection.open("x", 19200));
    port->events.clear();
    port->refuseWrite = true;
    uint8_t b = 1;
    EXPECT_THROW(connection.write(&b, 1), rs485::DisconnectException);
    EXPECT_TRUE(port->all(Op::Sleep).empty());
}

TEST_F(ConnectionFixture, ReadKeepsGoingWhileCallsBringBytes) {
    ASSERT_TRUE(connection.open("x", 19200));
    // Each queued entry answers one read call on the port. The calls bring 3, 4 and then 0 bytes,
    // which ends the read at 7 of 10; the 8 behind the timeout is never fetched.
    port->queue({1, 2, 3});
    port->queue({4, 5, 6, 7});
    port->queueTimeout();
    port->queue({8});
    uint8_t buf[10] = {};
    EXPECT_EQ(connection.read(buf, 10), 7u);
    EXPECT_EQ(port->readCalls, 3u) << "one further empty call ends the read";
    EXPECT_EQ(buf[6], 7);
}

// An open connection starts with the bit clear, so of the three calls the first and the last are
// changes and the repeated one must not reach the port.
TEST_F(ConnectionFixture, ParityIsReconfiguredOnlyWhenItChanges) {
    ASSERT_TRUE(connection.open("x", 19200));
    connection.setParityBit(true);
    connection.setParityBit(true);
    connection.setParityBit(false);
    const auto p = port->all(Op::SetParity);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p[0].mark);
    EXPECT_FALSE(p[1].mark);
}

TEST_F(ConnectionFixture, ClosedConnectionDoesNothingAndCloseTwiceFails) {
    uint8_t b = 0;
    // A closed connection answers with a count of 0 and does not throw, unlike a refused write on
    // an open one.
    EXPECT_EQ(connection.write(&b, 1), 0u);
    EXPECT_EQ(connection.read(&b, 1), 0u);
    EXPECT_EQ(connection.baudRate(), 0u);
    connection.setParityBit(true);
    EXPECT_TRUE(connection.parityBit()) << "remembered while closed";
    EXPECT_TRUE(port->all(Op::SetParity).empty());
    EXPECT_FALSE(connection.close());

    connection.setParityBit(false);
    ASSERT_TRUE(connection.open("x", 19200));
    connection.setParityBit(true);
    EXPECT_TRUE(connection.close());
    // close() also clears the remembered bit, which was true just before.
    EXPECT_FALSE(connection.parityBit());
    EXPECT_FALSE(connection.close());
}

TEST_F(ConnectionFixture, ParityBitSetWhileClosedDoesNotOutliveTheNextOpen) {
    connection.setParityBit(true);
    ASSERT_TRUE(connection.open("x", 19200));
    EXPECT_FALSE(connection.parityBit());
    // Had the old true survived the open, this call would look like no change and be skipped,
    // leaving the port without mark parity.
    connection.setParityBit(true);
    const auto p = port->all(Op::SetParity);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_TRUE(p[0].mark);
}

TEST_F(ConnectionFixture, TimeoutSurvivesReopenAndIsAppliedAtOnceWhenOpen) {
    connection.setTimeout(25);
    ASSERT_TRUE(connection.open("x", 19200));
    connection.setTimeout(40);
    const auto t = port->all(Op::SetTimeouts);
    // One event comes from open(), which applies the 25 stored while closed, and one from the call
    // made while open.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].value, 25u);
    EXPECT_EQ(t[1].value, 40u);
    EXPECT_EQ(t[1].interval, 0u);
    ASSERT_TRUE(connection.close());
    EXPECT_EQ(connection.timeout(), 40u);
}

}  // namespace
