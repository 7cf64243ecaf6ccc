#include <gtest/gtest.h>

#include <string>

#include "AnswerBytes.h"
#include "zorvel_protocol/newp/Answer.h"
#include "zorvel_protocol/oldp/Answer.h"
#include "zorvel_system/StateChangeInfo.h"

using zorvel_system::StateChangeInfo;
namespace newp = zorvel_protocol::newp;
namespace oldp = zorvel_protocol::oldp;

namespace {

// Codes: loops 1 норма, 2 неисправность, 3 обрыв, 4 КЗ, 5 внимание, 6 пожар, 7 сработал,
// 8 блокировка, 9 включение, 10 отключён; lines 1 норма, 2 неисправность, 3 сработала.
struct StateRow {
    const char* bytes;  // the data bytes; the check sum is appended
    int loop1;
    int loop2;
    int line3;
    int line4;
};

std::ostream& operator<<(std::ostream& out, const StateRow& row) {
    return out << row.bytes;
}

// Each precedence chain sets the state's own bit together with every bit ranked below it,
// so a wrong order or a bit read from the wrong place changes the result.
const StateRow kStandardStates[] = {
    {"02 00 00 00 00", 0, 0, 0, 0},
    // loop 1: Fire, Attention, Triggered, Disabled, Blocked, SwitchingOn, Break, Short, Norm
    {"02 00 00 04 00", 1, 0, 0, 0},
    {"02 40 00 04 00", 4, 0, 0, 0},
    {"02 50 00 04 00", 3, 0, 0, 0},
    {"02 50 08 04 00", 9, 0, 0, 0},
    {"02 50 0C 04 00", 8, 0, 0, 0},
    {"02 50 4C 04 00", 10, 0, 0, 0},
    {"02 50 4D 04 00", 7, 0, 0, 0},
    {"02 51 4D 04 00", 5, 0, 0, 0},
    {"02 55 4D 04 00", 6, 0, 0, 0},
    // loop 2, the same chain on its own bits
    {"02 00 00 08 00", 0, 1, 0, 0},
    {"02 80 00 08 00", 0, 4, 0, 0},
    {"02 A0 00 08 00", 0, 3, 0, 0},
    {"02 A0 20 08 00", 0, 9, 0, 0},
    {"02 A0 30 08 00", 0, 8, 0, 0},
    {"02 A0 B0 08 00", 0, 10, 0, 0},
    {"02 A0 B2 08 00", 0, 7, 0, 0},
    {"02 A2 B2 08 00", 0, 5, 0, 0},
    {"02 AA B2 08 00", 0, 6, 0, 0},
    // fire and norm together: fire; disabled and blocked together: disabled (standard order)
    {"02 04 00 04 00", 6, 0, 0, 0},
    {"02 00 44 00 00", 10, 0, 0, 0},
    // lines: Triggered, Fault, Norm
    {"02 00 00 10 00", 0, 0, 1, 0},
    {"02 00 00 11 00", 0, 0, 2, 0},
    {"02 00 00 51 00", 0, 0, 3, 0},
    {"02 00 00 20 00", 0, 0, 0, 1},
    {"02 00 00 22 00", 0, 0, 0, 2},
    {"02 00 00 A2 00", 0, 0, 0, 3},
    {"02 00 00 3C 00", 1, 1, 1, 1},
    {"02 FF FF FF 00", 6, 6, 3, 3},
};

const StateRow kExtendedStates[] = {
    {"02 00 00 00 00 00 00 00", 0, 0, 0, 0},
    // loop 1: Fire, Attention, Triggered, Blocked, SwitchingOn, Disabled, Fault, Norm
    {"02 00 01 00 00 00 00 00", 1, 0, 0, 0},
    {"02 00 03 00 00 00 00 00", 2, 0, 0, 0},
    {"02 00 43 00 00 00 00 00", 10, 0, 0, 0},
    {"02 00 63 00 00 00 00 00", 9, 0, 0, 0},
    {"02 00 73 00 00 00 00 00", 8, 0, 0, 0},
    {"02 00 F3 00 00 00 00 00", 7, 0, 0, 0},
    {"02 00 F7 00 00 00 00 00", 5, 0, 0, 0},
    {"02 00 FF 00 00 00 00 00", 6, 0, 0, 0},
    // loop 2
    {"02 00 00 01 00 00 00 00", 0, 1, 0, 0},
    {"02 00 00 03 00 00 00 00", 0, 2, 0, 0},
    {"02 00 00 43 00 00 00 00", 0, 10, 0, 0},
    {"02 00 00 63 00 00 00 00", 0, 9, 0, 0},
    {"02 00 00 73 00 00 00 00", 0, 8, 0, 0},
    {"02 00 00 F3 00 00 00 00", 0, 7, 0, 0},
    {"02 00 00 F7 00 00 00 00", 0, 5, 0, 0},
    {"02 00 00 FF 00 00 00 00", 0, 6, 0, 0},
    // disabled and blocked together: blocked (extended order); byte 1 means nothing
    {"02 00 50 00 00 00 00 00", 8, 0, 0, 0},
    {"02 FF 00 00 00 00 00 00", 0, 0, 0, 0},
    // lines, byte 4: Triggered, Fault, Norm
    {"02 00 00 00 04 00 00 00", 0, 0, 1, 0},
    {"02 00 00 00 14 00 00 00", 0, 0, 2, 0},
    {"02 00 00 00 54 00 00 00", 0, 0, 3, 0},
    {"02 00 00 00 08 00 00 00", 0, 0, 0, 1},
    {"02 00 00 00 28 00 00 00", 0, 0, 0, 2},
    {"02 00 00 00 A8 00 00 00", 0, 0, 0, 3},
    {"02 00 01 01 0C 00 00 00", 1, 1, 1, 1},
};

class StandardStates : public ::testing::TestWithParam<StateRow> {};
class ExtendedStates : public ::testing::TestWithParam<StateRow> {};

template <typename Answer>
void expectStates(const StateRow& row) {
    const StateChangeInfo info(answerOf<Answer>(row.bytes));
    ASSERT_FALSE(info.noAnswer || info.badSize || info.crcError);
    EXPECT_EQ(info.loop1, row.loop1);
    EXPECT_EQ(info.loop2, row.loop2);
    EXPECT_EQ(info.line3, row.line3);
    EXPECT_EQ(info.line4, row.line4);
}

TEST_P(StandardStates, Decode) {
    expectStates<oldp::Answer>(GetParam());
}
TEST_P(ExtendedStates, Decode) {
    expectStates<newp::Answer>(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Rows, StandardStates, ::testing::ValuesIn(kStandardStates));
INSTANTIATE_TEST_SUITE_P(Rows, ExtendedStates, ::testing::ValuesIn(kExtendedStates));

// Type codes: 0 неизвестный, 1 этажный, 2 управления, 3 пожарной сигнализации,
// 4 диспетчеризации, 5 клавиатура, 6 пожарный, 7 технологический, 8 охранный, 9 пульт.
struct FlagRow {
    const char* bytes;
    int type;
    const char* typeBits;  // which of the flags 4, 5, 7 are set
    bool reset;
    bool tamper;
    bool outsFailure;
    bool badPower;
};

std::ostream& operator<<(std::ostream& out, const FlagRow& row) {
    return out << row.bytes;
}

const FlagRow kStandardFlags[] = {
    {"02 00 00 00 00", 0, "", false, false, false, false},
    {"02 00 00 00 01", 1, "", false, false, false, false},
    {"02 00 00 00 4E", 2, "", false, false, false, false},
    {"02 00 00 00 4C", 3, "", false, false, false, false},
    {"02 00 00 00 48", 4, "", false, false, false, false},
    {"02 00 00 00 40", 5, "", false, false, false, false},
    {"02 00 00 00 B0", 0, "457", false, false, false, false},
    {"02 00 00 00 11", 1, "4", false, false, false, false},
    {"02 00 00 00 A2", 2, "57", false, false, false, false},
    {"03 00 00 00 00", 0, "", false, true, false, false},
    {"06 00 00 00 00", 0, "", true, false, false, false},
    {"0A 00 00 00 00", 0, "", false, false, true, false},
    // with the outputs-failure bit set, bit 0 is not the tamper switch
    {"0B 00 00 00 00", 0, "", false, false, true, false},
    {"0F 00 00 00 00", 0, "", true, false, true, false},
    // the standard answer has no supply flag, whatever the other bytes say
    {"FF FF FF FF FF", 1, "457", true, false, true, false},
};

const FlagRow kExtendedFlags[] = {
    {"02 00 00 00 00 00 00 00", 1, "", false, false, false, false},
    {"0A 00 00 00 00 00 00 00", 6, "", false, false, false, false},
    {"12 00 00 00 00 00 00 00", 7, "", false, false, false, false},
    {"1A 00 00 00 00 00 00 00", 8, "", false, false, false, false},
    {"22 00 00 00 00 00 00 00", 9, "", false, false, false, false},
    {"2A 00 00 00 00 00 00 00", 0, "", false, false, false, false},
    {"32 00 00 00 00 00 00 00", 0, "", false, false, false, false},
    {"3A 00 00 00 00 00 00 00", 0, "", false, false, false, false},
    // bits 6 and 7 of the status byte are not part of the type field
    {"C2 00 00 00 00 00 00 00", 1, "", false, false, false, false},
    {"06 00 00 00 00 00 00 00", 1, "", true, false, false, false},
    {"02 00 00 00 01 00 00 00", 1, "", false, true, false, false},
    {"02 00 00 00 02 00 00 00", 1, "", false, false, true, false},
    {"02 00 00 00 03 00 00 00", 1, "", false, true, true, false},
    {"02 00 00 00 00 00 80 00", 1, "", false, false, false, true},
    {"02 00 00 00 00 7F 7F FF", 1, "", false, false, false, false},
    {"1E FF 00 00 03 00 80 00", 8, "", true, true, true, true},
};

class StandardFlags : public ::testing::TestWithParam<FlagRow> {};
class ExtendedFlags : public ::testing::TestWithParam<FlagRow> {};

template <typename Answer>
void expectFlags(const FlagRow& row) {
    const StateChangeInfo info(answerOf<Answer>(row.bytes));
    ASSERT_FALSE(info.noAnswer || info.badSize || info.crcError);
    EXPECT_EQ(info.type.type(), row.type);
    const std::string bits = row.typeBits;
    EXPECT_EQ(info.type.typeBit4(), bits.find('4') != std::string::npos);
    EXPECT_EQ(info.type.typeBit5(), bits.find('5') != std::string::npos);
    EXPECT_EQ(info.type.typeBit7(), bits.find('7') != std::string::npos);
    EXPECT_EQ(info.resetReceived, row.reset);
    EXPECT_EQ(info.tamper, row.tamper);
    EXPECT_EQ(info.outsFailure, row.outsFailure);
    EXPECT_EQ(info.badPower, row.badPower);
}

TEST_P(StandardFlags, Decode) {
    expectFlags<oldp::Answer>(GetParam());
}
TEST_P(ExtendedFlags, Decode) {
    expectFlags<newp::Answer>(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Rows, StandardFlags, ::testing::ValuesIn(kStandardFlags));
INSTANTIATE_TEST_SUITE_P(Rows, ExtendedFlags, ::testing::ValuesIn(kExtendedFlags));

// What may be decoded at all: size first, then the check sum over every byte.
struct ShapeRow {
    const char* bytes;
    bool appendCrc;
    bool noAnswer;
    bool badSize;
    bool crcError;
};

std::ostream& operator<<(std::ostream& out, const ShapeRow& row) {
    return out << '"' << row.bytes << '"' << (row.appendCrc ? " + crc" : "");
}

const ShapeRow kStandardShapes[] = {
    {"", false, true, true, false},
    {"00", false, false, true, false},
    {"01", false, false, true, false},
    {"02 00 00 3C", true, false, true, false},
    {"02 00 00 3C 01 00 00 00", true, false, true, false},
    {"02 00 00 3C 01", true, false, false, false},
    {"03 00 00 3C 01 00 00", false, false, false, true},
};

const ShapeRow kExtendedShapes[] = {
    {"", false, true, true, false},
    {"00", false, false, true, false},
    // a whole standard answer is the wrong size for the extended variant
    {"02 00 00 3C 01", true, false, true, false},
    {"02 00 01 01 0C 00 00 00", true, false, false, false},
    {"03 00 01 01 0D 00 80 00 00 00", false, false, false, true},
};

class StandardShapes : public ::testing::TestWithParam<ShapeRow> {};
class ExtendedShapes : public ::testing::TestWithParam<ShapeRow> {};

template <typename Answer>
void expectShape(const ShapeRow& row) {
    const StateChangeInfo info(answerOf<Answer>(row.bytes, row.appendCrc));
    EXPECT_EQ(info.noAnswer, row.noAnswer);
    EXPECT_EQ(info.badSize, row.badSize);
    EXPECT_EQ(info.crcError, row.crcError);
    // Nothing is decoded from an answer that is not complete, even where the bits are set.
    if (info.noAnswer || info.badSize || info.crcError) {
        EXPECT_FALSE(info.tamper || info.outsFailure || info.badPower || info.resetReceived);
        EXPECT_EQ(info.loop1 + info.loop2 + info.line3 + info.line4 + info.type.type(), 0);
    }
}

TEST_P(StandardShapes, Classify) {
    expectShape<oldp::Answer>(GetParam());
}
TEST_P(ExtendedShapes, Classify) {
    expectShape<newp::Answer>(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Rows, StandardShapes, ::testing::ValuesIn(kStandardShapes));
INSTANTIATE_TEST_SUITE_P(Rows, ExtendedShapes, ::testing::ValuesIn(kExtendedShapes));

TEST(Decode, AnyChangedBitOfAGoodAnswerIsACheckSumError) {
    const auto good = answerOf<newp::Answer>("02 00 01 01 0C 00 00 00");
    for (std::size_t byte = 0; byte < good.words.size(); ++byte) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            newp::Answer bad = good;
            bad.words[byte] ^= static_cast<uint16_t>(1u << bit);
            EXPECT_TRUE(StateChangeInfo(bad).crcError) << "byte " << byte << " bit " << bit;
        }
    }
}

TEST(Decode, TheLineAndLoopNumbersOutsideTheirRangeDecodeAsUnknown) {
    const auto full = answerOf<oldp::Answer>("02 FF FF FF FF");
    EXPECT_EQ(zorvel_system::decodeLoopState(full, 3), 0);
    EXPECT_EQ(zorvel_system::decodeLineState(full, 1), 0);
    const auto extended = answerOf<newp::Answer>("02 00 FF FF FF 00 00 00");
    EXPECT_EQ(zorvel_system::decodeLoopState(extended, 0), 0);
    EXPECT_EQ(zorvel_system::decodeLineState(extended, 5), 0);
}

}  // namespace
