/*
 * Checks how Byte9Stream turns 16-bit words, with bit 0x100 as the ninth bit, into byte writes
 * under mark or space parity, and how it reads back. The stream works on a real RS485Connection
 * over a FakeSerialPort, so the tests compare the recorded writes, each with the parity in effect
 * at that moment. They cover the grouping of words into runs, flushing before reads, short reads,
 * and what is left pending after a write has failed.
 */
#include "rs485/Byte9Stream.h"

#include <gtest/gtest.h>

#include "rs485/FakeSerialPort.h"
#include "rs485/ReceiveTimeoutException.h"

using rs485::Byte9Stream;
using rs485::OneByteFrame;
using rs485::ReceiveTimeoutException;
using rs485::testing::FakeSerialPort;
using Op = FakeSerialPort::Op;

namespace {

// The connection owns the fake; port is a plain pointer for scripting and inspection, valid as
// long as the connection lives. Members are initialised in declaration order, so port has to stay
// before connection, and connection before stream. Clearing the events removes what open()
// recorded, so each test starts from an empty list.
struct StreamFixture : ::testing::Test {
    StreamFixture() : port(new FakeSerialPort), connection(std::unique_ptr<FakeSerialPort>(port)) {
        connection.open("fake", 19200);
        port->events.clear();
    }

    // The writes as (parity, bytes) pairs, which is what reaches the bus.
    std::vector<std::pair<bool, std::vector<uint8_t>>> line() const {
        std::vector<std::pair<bool, std::vector<uint8_t>>> out;
        for (const auto& w : port->writes()) {
            out.emplace_back(w.mark, w.bytes);
        }
        return out;
    }

    FakeSerialPort* port;
    rs485::RS485Connection connection;
    Byte9Stream stream{connection};
};

using Line = std::vector<std::pair<bool, std::vector<uint8_t>>>;

// 0x105 has the ninth bit and goes out as 0x05 with mark; 0x012 and 0x034 lack it and share one
// write with space. No flush() is needed after a whole vector.
TEST_F(StreamFixture, RunsOfEqualNinthBitGoOutAsOneWriteEach) {
    stream << std::vector<uint16_t>{0x105, 0x012, 0x034};
    EXPECT_EQ(line(), (Line{{true, {0x05}}, {false, {0x12, 0x34}}}));
}

TEST_F(StreamFixture, AlternatingNinthBitsSetParityBeforeEachRunOnlyWhenItChanges) {
    stream << std::vector<uint16_t>{0x101, 0x102, 0x003, 0x104};
    EXPECT_EQ(line(), (Line{{true, {0x01, 0x02}}, {false, {0x03}}, {true, {0x04}}}));
    // The port starts on space: 0x101 switches to mark, 0x102 keeps it, 0x003 switches back and
    // 0x104 switches again, which makes three changes for four words.
    const auto parities = port->all(Op::SetParity);
    ASSERT_EQ(parities.size(), 3u);
    EXPECT_TRUE(parities[0].mark);
    EXPECT_FALSE(parities[1].mark);
    EXPECT_TRUE(parities[2].mark);
}

TEST_F(StreamFixture, QueryAndAcknowledgementAreWrittenAtOnce) {
    stream << OneByteFrame(0x70);
    EXPECT_EQ(line(), (Line{{false, {0x70}}}));
    rs485::OneByteFrame query(0x05);
    // Setting 0x100 in the frame's word marks the byte as an address, so it goes out with mark.
    query.words[0] |= 0x100;
    stream << query;
    EXPECT_EQ(line(), (Line{{false, {0x70}}, {true, {0x05}}}));
}

TEST_F(StreamFixture, A513WordRunIsSplitAt512AndKeepsTheRestPending) {
    // Single words stay pending until a run is full or something flushes them. The mask keeps
    // every ninth bit clear, so only the length can split the run; the last word is 512 & 0xFF =
    // 0x00, the byte that flush() sends.
    for (int i = 0; i < 513; ++i) {
        stream << static_cast<uint16_t>(i & 0xFF);
    }
    auto l = line();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].second.size(), 512u);
    stream.flush();
    l = line();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1].second, std::vector<uint8_t>{0x00});
    EXPECT_FALSE(l[1].first);
}

TEST_F(StreamFixture, FlushWithNothingPendingTouchesNothing) {
    stream.flush();
    EXPECT_TRUE(port->events.empty());
    uint8_t b = 0;
    port->queue({0x42});
    // The read flushes too, and with nothing pending it must neither switch the parity nor write.
    stream >> b;
    EXPECT_TRUE(port->all(Op::SetParity).empty());
    EXPECT_TRUE(port->writes().empty());
}

TEST_F(StreamFixture, RawBytesGoOutWithSpaceParityAfterAnAddressRun) {
    // This word is still pending when the raw bytes arrive, so it has to go out first, under its
    // own parity.
    stream << static_cast<uint16_t>(0x1AA);
    stream << std::vector<uint8_t>{0x01, 0x02};
    EXPECT_EQ(line(), (Line{{true, {0xAA}}, {false, {0x01, 0x02}}}));
}

TEST_F(StreamFixture, ReadingFlushesPendingOutputFirst) {
    stream << static_cast<uint16_t>(0x107);
    // The answer exists only once a write has happened, so a read that did not flush first would
    // time out.
    port->device = [](FakeSerialPort& p, const FakeSerialPort::Event&) { p.queue({0x01}); };
    uint16_t w = 0xFFFF;
    stream >> w;
    EXPECT_EQ(w, 0x01);
    EXPECT_EQ(line(), (Line{{true, {0x07}}}));
}

TEST_F(StreamFixture, ByteReadTimeoutRaisesAndLeavesTargetUnchanged) {
    uint8_t b = 0x5A;
    EXPECT_THROW(stream >> b, ReceiveTimeoutException);
    EXPECT_EQ(b, 0x5A);
}

TEST_F(StreamFixture, ShortVectorReadsShrinkToWhatArrivedAndRaise) {
    port->queue({1, 2, 3});
    // RS485Connection::read keeps asking until a port read returns 0; this empty chunk ends it
    // after three of six bytes and is used up, so the second half starts with a clean queue.
    port->queueTimeout();
    std::vector<uint8_t> bytes(6);
    EXPECT_THROW(stream >> bytes, ReceiveTimeoutException);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));

    port->queue({0xFF, 0x80});
    port->queueTimeout();
    std::vector<uint16_t> words(600);  // larger than the scratch buffer
    EXPECT_THROW(stream >> words, ReceiveTimeoutException);
    EXPECT_EQ(words, (std::vector<uint16_t>{0xFF, 0x80}));
}

TEST_F(StreamFixture, WordsReadNeverCarryTheNinthBit) {
    // Set on the fake directly, so input arrives while mark is in effect; 0xFF must still read as
    // 0x00FF, not 0x01FF.
    port->currentMark = true;
    port->queue({0xFF, 0x00, 0x81});
    std::vector<uint16_t> words(3);
    stream >> words;
    EXPECT_EQ(words, (std::vector<uint16_t>{0xFF, 0x00, 0x81}));
}

TEST_F(StreamFixture, EmptyVectorReadFlushesAndReadsNothing) {
    stream << static_cast<uint16_t>(0x033);
    std::vector<uint16_t> none;
    stream >> none;
    EXPECT_EQ(line(), (Line{{false, {0x33}}}));
    EXPECT_EQ(port->readCalls, 0u);
}

TEST_F(StreamFixture, RunWhoseWriteRaisedIsDroppedWithIt) {
    port->refuseWrite = true;
    stream << static_cast<uint16_t>(0x155);
    EXPECT_THROW(stream.flush(), rs485::DisconnectException);
    port->refuseWrite = false;
    // A second flush on the working port shows that the failed run was not kept for a retry.
    stream.flush();
    EXPECT_TRUE(line().empty());
    stream << OneByteFrame(0x70);
    EXPECT_EQ(line(), (Line{{false, {0x70}}}));
}

// Polls and commands tried on a dead port, far more characters than one run holds: the next
// frame on a working port goes out alone and whole.
TEST_F(StreamFixture, FramesOnADeadPortNeverPileUp) {
    port->refuseWrite = true;
    // Each pass offers four words, twelve times kRunLimit in total, so leftovers would overflow a
    // run or appear before the final frame.
    for (int frame = 0; frame < 3 * Byte9Stream::kRunLimit; ++frame) {
        // The extra parentheses keep the commas inside the braces from splitting the macro
        // argument.
        EXPECT_THROW((stream << std::vector<uint16_t>{0x105, 0x012, 0x034}),
                     rs485::DisconnectException);
        rs485::OneByteFrame query(0x05);
        query.words[0] |= 0x100;
        EXPECT_THROW(stream << query, rs485::DisconnectException);
    }
    port->refuseWrite = false;
    stream << std::vector<uint16_t>{0x107, 0x055};
    EXPECT_EQ(line(), (Line{{true, {0x07}}, {false, {0x55}}}));
}

TEST_F(StreamFixture, DiscardedRunNeverReachesTheLine) {
    port->refuseWrite = true;
    stream << static_cast<uint16_t>(0x1C5);
    EXPECT_THROW(stream.flush(), rs485::DisconnectException);
    port->refuseWrite = false;
    // After the failed flush and discard(), nothing of 0x1C5 may precede 0x70, which must go out
    // with space parity.
    stream.discard();
    stream << OneByteFrame(0x70);
    EXPECT_EQ(line(), (Line{{false, {0x70}}}));
}

TEST(Byte9StreamClosed, ClosedPortReadsAsTimeoutAndWritesAsDone) {
    auto* port = new FakeSerialPort;
    rs485::RS485Connection connection{std::unique_ptr<FakeSerialPort>(port)};
    Byte9Stream stream(connection);
    // On a closed port RS485Connection::write returns 0 without reaching the fake, and the stream
    // does not raise for it; a read gets 0 bytes, which counts as a time-out.
    EXPECT_NO_THROW((stream << std::vector<uint16_t>{0x101, 0x002}));
    uint8_t b = 0;
    EXPECT_THROW(stream >> b, ReceiveTimeoutException);
    EXPECT_TRUE(port->writes().empty());
}

}  // namespace
