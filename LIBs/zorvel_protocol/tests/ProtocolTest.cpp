/*
 * Runs whole transactions of the plain standard and extended protocols against a scripted port.
 * The fixture's device reacts to each write by queueing a reply, and the tests then compare the
 * writes on the line, the returned answer and the confirmed flag. Lost ports are covered for both
 * reading and writing.
 */
#include <gtest/gtest.h>

#include "FakeBus.h"
#include "rs485/DisconnectException.h"
#include "zorvel_protocol/DualProtocol.h"

using namespace zorvel_protocol;

namespace {

using Bytes = std::vector<uint8_t>;

// Status 0x02 announces a long answer, and eight data bytes plus the check sum make the full ten.
const Bytes kExtended = withCrc({0x02, 0x00, 0x01, 0x08, 0x0C, 0x00, 0x00, 0x00});
const Bytes kStandard = withCrc({0x02, 0x04, 0x00, 0x0C, 0x04});

// Changes one bit beyond the status byte, so length and long bit stay valid and only the check sum
// fails.
Bytes corrupted(Bytes b) {
    b[2] ^= 0x10;
    return b;
}

struct PlainQueryCase {
    const char* name;
    std::vector<Bytes> chunks;
    FakeBus::Line line;
    std::size_t words;
    bool confirmed;
};

// Any full-length answer gets a reply, 0x70 for a good check sum and 0x00 for a bad one, and both
// count as confirmed. Shorter ones get no reply.
TEST_F(FakeBus, PlainExtendedQueryAcknowledgesEveryFullLengthAnswer) {
    const PlainQueryCase cases[] = {
        {"silent", {}, {{true, {0x64}}}, 0, false},
        {"status only", {{0x01}}, {{true, {0x64}}}, 1, false},
        {"cut", {{0x02, 1, 2, 3, 4}, {}}, {{true, {0x64}}}, 0, false},
        {"complete", {kExtended}, {{true, {0x64}}, {false, {0x70}}}, 10, true},
        {"bad check sum", {corrupted(kExtended)}, {{true, {0x64}}, {false, {0x00}}}, 10, true},
    };
    for (const PlainQueryCase& c : cases) {
        // The cases share one port, so writes and unread input of the previous case must go first.
        port->events.clear();
        port->input.clear();
        answerPolls(c.chunks);
        ExtendedProtocol protocol(stream);
        // Starts as the opposite of the expected value, so a query that never sets the flag fails.
        bool confirmed = !c.confirmed;
        const newp::Answer answer = protocol.query(100, confirmed);
        EXPECT_EQ(line(), c.line) << c.name;
        EXPECT_EQ(answer.words.size(), c.words) << c.name;
        EXPECT_EQ(confirmed, c.confirmed) << c.name;
        if (c.words == 10) {
            EXPECT_EQ(answer.words, asWords(c.chunks[0])) << c.name;
        }
    }
}

TEST_F(FakeBus, PlainQueryOutsideTheRangePollsAddressZero) {
    ExtendedProtocol protocol(stream);
    bool confirmed = true;
    // 200 lies above 127, so the poll goes to address zero.
    protocol.query(200, confirmed);
    EXPECT_EQ(line(), (Line{{true, {0x00}}}));
    EXPECT_FALSE(confirmed);
}

TEST_F(FakeBus, SendIsTrueOnlyForTheCommandAcknowledgement) {
    const std::pair<Bytes, bool> replies[] = {
        {{0x50}, true}, {{0x70}, false}, {{0x00}, false}, {{}, false}};
    for (const auto& [reply, accepted] : replies) {
        port->events.clear();
        port->input.clear();
        answerCommands(reply);
        StandardProtocol protocol(stream);
        oldp::Command reset(5);
        reset.setReset(true);
        // The check sum covers the reset flag, so it is computed after the flag is set.
        reset.updateCrc();
        EXPECT_EQ(protocol.send(reset), accepted) << (reply.empty() ? -1 : reply[0]);
        EXPECT_EQ(line(), (Line{{true, {0xC5}}, {false, {0x01, 0x93, 0x20}}}));
    }
}

TEST_F(FakeBus, PlainTransactionsPassALostPortOn) {
    ExtendedProtocol protocol(stream);
    port->device = [](Port& p, const Port::Event&) { p.queueDisconnect(); };
    // Starts true to show that the flag is cleared even when the query throws.
    bool confirmed = true;
    EXPECT_THROW(protocol.query(100, confirmed), rs485::DisconnectException);
    EXPECT_FALSE(confirmed);
    EXPECT_THROW(protocol.send(newp::Command(100)), rs485::DisconnectException);
    // Now the write itself fails, before any reply could be read.
    port->refuseWrite = true;
    EXPECT_THROW(protocol.query(100, confirmed), rs485::DisconnectException);
}

}  // namespace
