/*
 * Checks the frame types from both directions: the ninth-bit words that polls and confirmations
 * turn into, and the answers that are read back and decoded. The reader cases queue bytes on a
 * fake port and pull them through RS485Connection and Byte9Stream into an answer, so timeouts and
 * short reads take the same path as data. The later tests fill answer words by hand to check
 * completeness, then compare the bit positions of both layouts with the set of bits each device
 * defines.
 */
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "FakeBus.h"
#include "rs485/DisconnectException.h"
#include "zorvel_protocol/Confirmation.h"
#include "zorvel_protocol/TAddressRange.h"
#include "zorvel_protocol/TQuery.h"
#include "zorvel_protocol/newp/Answer.h"
#include "zorvel_protocol/oldp/Answer.h"

using namespace zorvel_protocol;

namespace {

using StandardRange = TAddressRange<0, 63>;
using ExtendedRange = TAddressRange<0, 127>;

// An address inside the range becomes 0x100 plus the address, so 63 (0x3F) gives 0x13F. One
// outside it gives plain 0x100, the same word as address zero.
TEST(Query, AddressCharacterOrAddressZeroOutsideTheRange) {
    EXPECT_EQ(TQuery<StandardRange>(63).words, std::vector<uint16_t>{0x13F});
    EXPECT_EQ(TQuery<StandardRange>(64).words, std::vector<uint16_t>{0x100});
    EXPECT_EQ(TQuery<StandardRange>(0).words, std::vector<uint16_t>{0x100});
    EXPECT_EQ(TQuery<ExtendedRange>(127).words, std::vector<uint16_t>{0x17F});
    EXPECT_EQ(TQuery<ExtendedRange>(128).words, std::vector<uint16_t>{0x100});
    // The cast wraps -5 round to a huge unsigned number, so the upper bound alone turns negative
    // addresses away.
    EXPECT_EQ(TQuery<ExtendedRange>(static_cast<unsigned>(-5)).words, std::vector<uint16_t>{0x100});
    static_assert(!StandardRange::contains(static_cast<unsigned>(-1)));
    static_assert(StandardRange::contains(0) && !StandardRange::contains(64));
}

// 0x70 acknowledges an answer, not a command, so it must not count as acceptance, and neither may
// the neighbouring value 0x51.
TEST(Confirmation, OnlyTheCommandAcknowledgementAccepts) {
    EXPECT_TRUE(Confirmation(0x50).isAccepted());
    EXPECT_FALSE(Confirmation(Confirmation::ANSWER_ACK).isAccepted());
    EXPECT_FALSE(Confirmation(0x00).isAccepted());
    EXPECT_FALSE(Confirmation(0x51).isAccepted());
    // The ninth bit stays clear, which sets a confirmation apart from the 0x1xx words of a poll.
    EXPECT_EQ(Confirmation(0x70).words, std::vector<uint16_t>{0x070});
}

// What one answer read makes of what the line delivers. Each chunk is one port read;
// an empty chunk is a read that times out.
struct ReaderCase {
    const char* name;
    std::vector<std::vector<uint8_t>> chunks;
    // Zero means that the whole answer is dropped, status byte included.
    std::size_t expectedWords;
};

template <typename Answer>
void checkReader(const ReaderCase& c) {
    // The connection takes ownership of the port. The raw pointer is kept only to queue input and
    // must not outlive the connection.
    FakeBus::Port* port = new FakeBus::Port;
    rs485::RS485Connection connection{std::unique_ptr<FakeBus::Port>(port)};
    connection.open("fake", 19200);
    rs485::Byte9Stream stream{connection};
    std::vector<uint8_t> sent;
    for (const auto& chunk : c.chunks) {
        chunk.empty() ? port->queueTimeout() : port->queue(chunk);
        // Everything queued is also collected here, because the expected answer is the first
        // `expectedWords` bytes of it, however they were split into chunks.
        sent.insert(sent.end(), chunk.begin(), chunk.end());
    }
    Answer answer;
    answer.words = {0x1, 0x2};  // whatever was there before is replaced
    stream >> answer;
    // A wrong length ends this case before the contents are compared. The assertion leaves only
    // this function, so the caller's loop goes on with the next case.
    ASSERT_EQ(answer.words.size(), c.expectedWords) << c.name;
    EXPECT_EQ(answer.words, asWords({sent.begin(), sent.begin() + c.expectedWords})) << c.name;
}

// Bit 1 of the status (0x02) announces six more bytes, seven in all. 0x05 has bits 0 and 2 but not
// bit 1, so reading stops after one word. A long answer that is cut short gives no words at all.
TEST(AnswerReader, StandardAnswers) {
    const ReaderCase cases[] = {
        {"silence", {}, 0},
        {"status 0x00 alone", {{0x00}}, 1},
        {"status 0x01 alone", {{0x01}}, 1},
        {"status without long bit ignores what follows", {{0x05, 1, 2, 3, 4, 5, 6}}, 1},
        {"complete in one piece", {{0x02, 1, 2, 3, 4, 5, 6}}, 7},
        {"complete in pieces", {{0x02, 1}, {2, 3, 4}, {5, 6}}, 7},
        {"five of six remaining bytes", {{0x02, 1, 2, 3, 4, 5}, {}}, 0},
        {"long status and nothing else", {{0x02}, {}}, 0},
        {"more than seven bytes: the rest stays unread", {{0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, 7},
    };
    for (const ReaderCase& c : cases) {
        checkReader<oldp::Answer>(c);
    }
}

// The extended form needs nine bytes after a long status, so a standard device's seven end in a
// timeout and an empty answer.
TEST(AnswerReader, ExtendedAnswers) {
    const ReaderCase cases[] = {
        {"status alone", {{0x00}}, 1},
        {"complete", {{0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, 10},
        {"a standard device's seven bytes", {{0x02, 1, 2, 3, 4, 5, 6}, {}}, 0},
        {"eight of nine remaining bytes", {{0x02, 1, 2, 3, 4, 5, 6, 7, 8}, {}}, 0},
    };
    for (const ReaderCase& c : cases) {
        checkReader<newp::Answer>(c);
    }
}

TEST_F(FakeBus, AnswerReaderStopsAfterTheStatusByteAndFlushesPendingOutputFirst) {
    port->queue({0x01, 0x99});
    // The word is only pending in the stream at this point. The read below has to push it out, or
    // a device would never see the query it should answer.
    stream << uint16_t{0x105};
    oldp::Answer answer;
    stream >> answer;
    EXPECT_EQ(line(), (Line{{true, {0x05}}}));
    EXPECT_EQ(answer.words, std::vector<uint16_t>{0x01});
    // The second byte must still be in the port: without the long bit the reader may not take more
    // than the status.
    ASSERT_EQ(port->input.size(), 1u);
    EXPECT_EQ(port->input.front().bytes, std::vector<uint8_t>{0x99});
}

// A timeout at this point would give an empty answer. A lost port must surface as an exception
// instead, even with part of the answer already read.
TEST_F(FakeBus, AnswerReaderPassesALostPortOn) {
    port->queue({0x02, 1, 2});
    port->queueDisconnect();
    oldp::Answer answer;
    EXPECT_THROW(stream >> answer, rs485::DisconnectException);
}

TEST(Answer, CompletenessNeedsFullLengthAndACheckSumThatHolds) {
    oldp::Answer answer;
    answer.words = asWords(withCrc({0x02, 0x04, 0x00, 0x0C, 0x04}));
    EXPECT_TRUE(answer.isComplete());
    // Flipping one data bit (0x0C becomes 0x04) keeps the length at seven, so only the check sum
    // can fail.
    answer.words[3] ^= 0x08;
    EXPECT_FALSE(answer.isComplete());
    answer.words = {0x00};
    EXPECT_FALSE(answer.isComplete());
    newp::Answer extended;
    extended.words = asWords(withCrc({0x02, 0x04, 0x00, 0x0C, 0x04}));
    EXPECT_FALSE(extended.isComplete()) << "a valid standard answer is not an extended one";
    // Eight data bytes and two of check sum give the ten words that the extended form requires.
    extended.words = asWords(withCrc({0x02, 0, 1, 1, 0x0C, 0, 0x80, 0}));
    EXPECT_TRUE(extended.isComplete());
}

// Only the status word is present and all its bits are set. The tamper bit is therefore read as
// set, while a loop bit in a later byte reads as clear instead of reaching past the end.
TEST(Answer, BitBeyondWhatWasReceivedIsClear) {
    oldp::Answer answer;
    answer.words = {0xFF};
    EXPECT_TRUE(answer.bit(oldp::Answer::TAMPER));
    EXPECT_FALSE(answer.bit(oldp::Answer::LOOP1.fire));
}

using Positions = std::vector<BitPosition>;

// Every meaning has its own bit, and together they cover every bit the device defines.
void expectCoverage(const Positions& all,
                    const std::set<std::pair<std::size_t, unsigned>>& defined) {
    // Two checks are needed: a failed insert shows a position used twice, which the set would
    // hide, and the final comparison shows positions that are missing or not defined.
    std::set<std::pair<std::size_t, unsigned>> seen;
    for (const BitPosition& p : all) {
        EXPECT_TRUE(seen.insert({p.byte, p.bit}).second) << "twice: " << p.byte << "/" << p.bit;
    }
    EXPECT_EQ(seen, defined);
}

// Standard loops have nine states with separate break and short circuit bits, extended ones eight
// with a single fault bit, hence two overloads.
Positions loopBits(const oldp::Answer::LoopBits& l) {
    return {l.attention, l.fire,        l.breakage, l.shortCircuit, l.triggered,
            l.blocked,   l.switchingOn, l.disabled, l.norm};
}

Positions loopBits(const newp::Answer::LoopBits& l) {
    return {l.norm,    l.fault,       l.attention, l.fire,
            l.blocked, l.switchingOn, l.disabled,  l.triggered};
}

// Both layouts name their line fields alike, so one template serves them.
template <typename LineBits>
Positions lineBits(const LineBits& l) {
    return {l.fault, l.norm, l.triggered};
}

Positions operator+(Positions a, const Positions& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(AnswerBits, StandardLayoutCoversBytesOneToFourAndTheLowStatusBits) {
    using A = oldp::Answer;
    // Twelve single bits, nine for each of two loops and three for each of two lines make 36,
    // which matches 4 status bits plus 4 full bytes.
    const Positions all =
        Positions{A::TAMPER,      A::LONG_ANSWER,  A::RESET_RECEIVED,  A::OUTPUTS_FAILURE,
                  A::TYPE_FLOOR,  A::TYPE_CONTROL, A::TYPE_FIRE_ALARM, A::TYPE_DISPATCH,
                  A::TYPE_FLAG_4, A::TYPE_FLAG_5,  A::TYPE_KEYBOARD,   A::TYPE_FLAG_7} +
        loopBits(A::LOOP1) + loopBits(A::LOOP2) + lineBits(A::LINE3) + lineBits(A::LINE4);
    std::set<std::pair<std::size_t, unsigned>> defined;
    for (unsigned bit = 0; bit < 4; ++bit) {
        defined.insert({0, bit});
    }
    for (std::size_t byte = 1; byte <= 4; ++byte) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            defined.insert({byte, bit});
        }
    }
    expectCoverage(all, defined);
    // The irregular byte 2, where the loops interleave unevenly.
    EXPECT_EQ(A::LOOP1.switchingOn, (BitPosition{2, 3}));
    // Coverage would still hold if two meanings swapped places, so exact positions are pinned as
    // well.
    EXPECT_EQ(A::LOOP2.blocked, (BitPosition{2, 4}));
    EXPECT_EQ(A::LOOP1.disabled, (BitPosition{2, 6}));
    EXPECT_EQ(A::LOOP2.norm, (BitPosition{3, 3}));
    EXPECT_EQ(A::LINE3.norm, (BitPosition{3, 4}));
    EXPECT_EQ(A::LINE4.fault, (BitPosition{3, 1}));
}

TEST(AnswerBits, ExtendedLayoutCoversStatusLoopsLinesAndSupply) {
    using A = newp::Answer;
    const Positions all =
        Positions{A::LONG_ANSWER,  A::RESET_RECEIVED, A::TYPE_CODE[0],    A::TYPE_CODE[1],
                  A::TYPE_CODE[2], A::TAMPER,         A::OUTPUTS_FAILURE, A::BAD_SUPPLY} +
        loopBits(A::LOOP1) + loopBits(A::LOOP2) + lineBits(A::LINE3) + lineBits(A::LINE4);
    // The supply bit stands alone in byte 6. Status bits 0, 6 and 7 and the whole of byte 1 carry
    // no meaning, so they are left out of the set.
    std::set<std::pair<std::size_t, unsigned>> defined = {{6, 7}};
    for (unsigned bit = 1; bit <= 5; ++bit) {
        defined.insert({0, bit});
    }
    for (std::size_t byte = 2; byte <= 4; ++byte) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            defined.insert({byte, bit});
        }
    }
    expectCoverage(all, defined);
    // The type code takes three adjacent status bits, 3 to 5, lowest position first.
    EXPECT_EQ(A::TYPE_CODE[0], (BitPosition{0, 3}));
    EXPECT_EQ(A::TYPE_CODE[2], (BitPosition{0, 5}));
    EXPECT_EQ(A::LOOP2.disabled, (BitPosition{3, 6}));
    EXPECT_EQ(A::LINE3.norm, (BitPosition{4, 2}));
    EXPECT_EQ(A::LINE4.norm, (BitPosition{4, 3}));
    EXPECT_EQ(A::LINE3.fault, (BitPosition{4, 4}));
}

}  // namespace
