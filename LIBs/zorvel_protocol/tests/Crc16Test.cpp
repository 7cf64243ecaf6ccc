/*
 * Checks crc16() against known sums and then the properties the frames depend on: the ninth bit is
 * ignored, a sum can be continued, and a frame carrying its own check sum gives 0. One assertion
 * runs at compile time.
 */
#include "zorvel_protocol/Crc16.h"

#include <string>

#include <gtest/gtest.h>

using zorvel_protocol::crc16;

namespace {

constexpr uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc16(std::begin(kDigits), std::end(kDigits)) == 0x4B37,
              "the table is usable at compile time");

TEST(Crc16, PublishedCheckValueOverBytesAndOverWords) {
    const std::vector<uint8_t> bytes(std::begin(kDigits), std::end(kDigits));
    EXPECT_EQ(crc16(bytes), 0x4B37);
    // The ninth bit is a line matter and never enters the sum.
    std::vector<uint16_t> words;
    for (uint8_t b : bytes) {
        words.push_back(static_cast<uint16_t>(0x100 | b));
    }
    EXPECT_EQ(crc16(words), 0x4B37);
}

TEST(Crc16, TableMatchesTheReflectedPolynomial) {
    const auto& t = zorvel_protocol::detail::kCrc16Table;
    EXPECT_EQ(t[0x00], 0x0000);
    EXPECT_EQ(t[0x01], 0xC0C1);
    EXPECT_EQ(t[0x02], 0xC181);
    // 0x80 shifts down to 1 in seven steps, and the eighth brings in the polynomial itself,
    // 0xA001.
    EXPECT_EQ(t[0x80], 0xA001);
    EXPECT_EQ(t[0xFF], 0x4040);
}

TEST(Crc16, KnownFrames) {
    EXPECT_EQ(crc16(std::vector<uint8_t>{0xC5, 0x01}), 0x2093);
    // Nothing summed leaves the starting value.
    EXPECT_EQ(crc16(std::vector<uint8_t>{}), 0xFFFF);
}

TEST(Crc16, ContinuesFromAnIntermediateValue) {
    const std::vector<uint8_t> ten = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90};
    // Seven and ten bytes are the two answer lengths, so a long answer can be summed in two parts.
    const uint16_t seven = crc16(ten.begin(), ten.begin() + 7);
    EXPECT_EQ(crc16(ten.begin() + 7, ten.end(), seven), crc16(ten));
}

TEST(Crc16, FrameWithItsOwnCheckSumLowByteFirstSumsToZeroAndAnyFlippedBitBreaksIt) {
    std::vector<uint8_t> frame = {0x02, 0x11, 0x00, 0x0C, 0x04};
    const uint16_t crc = crc16(frame);
    frame.push_back(crc & 0xFF);
    frame.push_back(crc >> 8);
    ASSERT_EQ(crc16(frame), 0);
    // The loop covers the two check sum bytes too: 7 bytes of 8 bits, 56 flips.
    for (std::size_t i = 0; i < frame.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<uint8_t> bad = frame;
            bad[i] ^= static_cast<uint8_t>(1 << bit);
            EXPECT_NE(crc16(bad), 0) << "byte " << i << " bit " << bit;
        }
    }
}

}  // namespace
