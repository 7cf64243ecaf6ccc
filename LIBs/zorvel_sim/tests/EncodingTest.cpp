/*
 * Checks the byte-level encoding of device answers and the decoding of command frames against
 * fixed byte sequences. Devices are built from key=value words through set() and validate(), then
 * encoded and compared whole. The CRC is pinned first, because both answers and commands end in
 * it. The remaining tests cover what is refused: settings that do not fit the variant, and frames
 * with a wrong check sum or layout.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "zorvel_sim/AnswerEncoder.h"
#include "zorvel_sim/CommandFrame.h"
#include "zorvel_sim/Crc16.h"
#include "zorvel_sim/DeviceState.h"

namespace zorvel_sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a device from space-separated key=value words, each split at its first '='. validate()
// runs once after the last word, since a setting may depend on another: type=security at address 5
// fits only together with variant=extended. The checks are EXPECT because ASSERT cannot be used in
// a function that returns a value.
DeviceState deviceWith(int address, const std::string& settings) {
    DeviceState device = DeviceState::make(address);
    std::istringstream in(settings);
    std::string word;
    while (in >> word) {
        const auto eq = word.find('=');
        EXPECT_EQ(device.set(word.substr(0, eq), word.substr(eq + 1)), "") << word;
    }
    EXPECT_EQ(device.validate(), "");
    return device;
}

TEST(Crc16, PublishedCheckValueAndCommandExample) {
    const std::string digits = "123456789";
    EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0x4B37);
    const Bytes command = {0xC5, 0x01};
    // In a frame this value follows the data low byte first, as 0x93 0x20 in the reset command
    // decoded further down.
    EXPECT_EQ(crc16(command.data(), command.size()), 0x2093);
    // Continuing from an intermediate value gives the same as one pass.
    const uint16_t part = crc16(reinterpret_cast<const uint8_t*>(digits.data()), 4);
    EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(digits.data()) + 4, 5, part), 0x4B37);
}

// One device, written as deviceWith() takes it, and its complete answer including the two check
// sum bytes.
struct AnswerCase {
    int address;
    const char* settings;
    Bytes expected;
};

class AnswerBytes : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerBytes, MatchBytesWorkedOutFromTheBitTables) {
    const AnswerCase& c = GetParam();
    const Bytes answer = AnswerEncoder::full(deviceWith(c.address, c.settings));
    EXPECT_EQ(answer, c.expected);
    // Running this CRC over data followed by its own value, low byte first, leaves zero. This
    // catches swapped check sum bytes and also a mistyped expected row.
    EXPECT_EQ(crc16(answer.data(), answer.size()), 0) << "check sum over the whole answer";
}

// No row names a variant, so the address alone selects the seven-byte answer. 0 and 63 are the two
// ends of that range.
INSTANTIATE_TEST_SUITE_P(
    Standard, AnswerBytes,
    testing::Values(
        AnswerCase{5, "", {0x02, 0x00, 0x00, 0x3C, 0x01, 0x8D, 0x00}},
        AnswerCase{5,
                   "type=keyboard flag4=1 flag7=1 loop1=fire loop2=break line3=triggered "
                   "line4=fault tamper=1 outfail=1 resetbit=1",
                   {0x0F, 0x24, 0x00, 0x42, 0xD0, 0x4B, 0xCD}},
        AnswerCase{63,
                   "type=control loop1=attention loop2=short",
                   {0x02, 0x81, 0x00, 0x30, 0x02, 0xE0, 0x3D}},
        AnswerCase{0,
                   "type=fire-alarm loop1=blocked loop2=switching-on",
                   {0x02, 0x00, 0x24, 0x30, 0x04, 0x08, 0x08}},
        AnswerCase{1,
                   "type=dispatch loop1=disabled loop2=triggered",
                   {0x02, 0x00, 0x42, 0x30, 0x08, 0xE8, 0x12}},
        AnswerCase{2,
                   "type=unknown loop1=unknown loop2=unknown line3=unknown line4=unknown",
                   {0x02, 0x00, 0x00, 0x00, 0x00, 0x5D, 0xC0}}));

// Addresses from 64 up give the ten-byte answer by themselves, with 64 and 127 as the ends.
// Address 5 gets it only through variant=extended.
INSTANTIATE_TEST_SUITE_P(
    Extended, AnswerBytes,
    testing::Values(
        AnswerCase{100, "", {0x02, 0x00, 0x01, 0x01, 0x0C, 0x00, 0x00, 0x00, 0xFE, 0x93}},
        AnswerCase{5,
                   "variant=extended type=security resetbit=1 loop1=fault loop2=triggered "
                   "tamper=1 outfail=1 line3=fault line4=triggered badsupply=1",
                   {0x1E, 0x00, 0x02, 0x80, 0x93, 0x00, 0x80, 0x00, 0x8C, 0x33}},
        AnswerCase{127,
                   "type=unknown loop1=disabled loop2=switching-on",
                   {0x2A, 0x00, 0x40, 0x20, 0x0C, 0x00, 0x00, 0x00, 0x4E, 0x3B}},
        AnswerCase{64,
                   "type=fire loop1=fire loop2=attention",
                   {0x0A, 0x00, 0x08, 0x04, 0x0C, 0x00, 0x00, 0x00, 0x33, 0xAC}},
        AnswerCase{65,
                   "type=technological loop1=blocked line3=triggered",
                   {0x12, 0x00, 0x10, 0x01, 0x48, 0x00, 0x00, 0x00, 0xE8, 0x2E}},
        AnswerCase{66,
                   "type=console loop1=blocked line3=triggered",
                   {0x22, 0x00, 0x10, 0x01, 0x48, 0x00, 0x00, 0x00, 0xEB, 0x3A}}));

TEST(AnswerEncoder, StatusByteIsTheFirstByteWithoutTheLongAnswerBit) {
    EXPECT_EQ(AnswerEncoder::status(deviceWith(5, "tamper=1 resetbit=1")), 0x05);
    // The full answer of the console row above starts with 0x22; here the same type gives 0x20, so
    // the bit left out is 0x02.
    EXPECT_EQ(AnswerEncoder::status(deviceWith(70, "type=console")), 0x20);
}

TEST(DeviceState, RejectsWhatTheVariantCannotCarry) {
    struct Case {
        int address;
        const char* key;
        const char* value;
    };
    // Each value is a known word, so set() takes it and the conflict shows only in validate(). For
    // example, loop1=fault is refused for address 5 as a standard device, while the extended table
    // above encodes it for the same address. The last case is refused because address 64 cannot be
    // standard.
    for (const Case& c :
         {Case{5, "loop1", "fault"}, Case{70, "loop2", "break"}, Case{70, "loop1", "short"},
          Case{5, "type", "console"}, Case{70, "type", "keyboard"}, Case{70, "flag5", "1"},
          Case{5, "badsupply", "1"}, Case{64, "variant", "standard"}}) {
        DeviceState device = DeviceState::make(c.address);
        ASSERT_EQ(device.set(c.key, c.value), "") << c.key << "=" << c.value;
        EXPECT_NE(device.validate(), "") << c.address << " " << c.key << "=" << c.value;
    }
    // Here set() itself fails, twice for an unknown value and once for an unknown key, so
    // validate() is not needed.
    DeviceState device = DeviceState::make(5);
    EXPECT_NE(device.set("loop1", "burning"), "");
    EXPECT_NE(device.set("tamper", "maybe"), "");
    EXPECT_NE(device.set("colour", "red"), "");
}

TEST(CommandFrame, DecodesTheStandardResetToAddress5) {
    std::string why;
    const auto frame = CommandFrame::decode({0xC5, 0x01, 0x93, 0x20}, &why);
    ASSERT_TRUE(frame) << why;
    EXPECT_EQ(frame->variant, Variant::Standard);
    EXPECT_EQ(frame->address, 5);
    EXPECT_TRUE(frame->reset);
    EXPECT_FALSE(frame->fire || frame->enableEquipment || frame->enableOutputs);
}

TEST(CommandFrame, DecodesAnExtendedOutputCommandWithItsMirroredAddress) {
    std::string why;
    // 0xE4 without its top bit is 0x64, address 100, and the fourth character repeats that
    // address.
    const auto frame = CommandFrame::decode({0xE4, 0x00, 0x00, 0x64, 0x04, 0x00, 0x54, 0xE0}, &why);
    ASSERT_TRUE(frame) << why;
    EXPECT_EQ(frame->variant, Variant::Extended);
    EXPECT_EQ(frame->address, 100);
    EXPECT_EQ(frame->outputsOn, 0x04);
    EXPECT_FALSE(frame->reset);
}

TEST(CommandFrame, RejectsBadCheckSumsLayoutsAndMirrors) {
    std::string why;
    // This is the valid reset frame with only its last character changed, so the check sum is the
    // one thing that can be wrong.
    EXPECT_FALSE(CommandFrame::decode({0xC5, 0x01, 0x93, 0x21}, &why));
    EXPECT_EQ(why, "bad check sum");
    EXPECT_FALSE(CommandFrame::decode({0xC5, 0x01, 0x93}, &why));
    // Extended loop command to 5 whose mirrored-address character is not 0 although no output
    // or cancel bit asks for it.
    EXPECT_FALSE(CommandFrame::decode({0x85, 0x00, 0x14, 0x05, 0x00, 0x00, 0x0A, 0x7F}, &why));
    // The same command with 0 as the fourth character and a matching check sum is accepted. It
    // also shows that one frame may carry both the off and the on request for a loop.
    const auto good = CommandFrame::decode({0x85, 0x00, 0x14, 0x00, 0x00, 0x00, 0x1A, 0x7E}, &why);
    ASSERT_TRUE(good) << why;
    EXPECT_TRUE(good->loop1Off);
    EXPECT_TRUE(good->loop1On);
}

}  // namespace
}  // namespace zorvel_sim
