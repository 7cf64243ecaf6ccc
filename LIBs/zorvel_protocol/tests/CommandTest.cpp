/*
 * Pins down both command frames, first word by word in memory and then as bytes on a fake port.
 * Where a test compares the whole of `words`, a stray change in another word fails it too. The
 * FakeBus tests write a finished frame to the stream and read back line(), whose entries pair a
 * flag, true for mark parity, with the bytes sent under it. The expected check sums rest on
 * crc16(), so a fault there shows up here as well.
 */
#include <functional>

#include <gtest/gtest.h>

#include "FakeBus.h"
#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Command.h"

using namespace zorvel_protocol;

namespace {

using Words = std::vector<uint16_t>;

TEST(StandardCommand, ResetToFiveWithItsCheckSum) {
    oldp::Command c(5);
    c.setReset(true);
    c.updateCrc();
    // 0x1C5 is 0x1C0 + 5. The sum of the bytes 0xC5 0x01 is 0x2093, stored as 0x93 and then 0x20.
    EXPECT_EQ(c.words, (Words{0x1C5, 0x001, 0x093, 0x020}));
    EXPECT_TRUE(c.isReset());
    EXPECT_EQ(c.address(), 5u);
    EXPECT_EQ(crc16(c.words), 0);
}

TEST(StandardCommand, AddressesOutOfRangeSelectAddressZero) {
    EXPECT_EQ(oldp::Command(64).words, (Words{0x1C0, 0, 0, 0}));
    EXPECT_EQ(oldp::Command().words, (Words{0x1C0, 0, 0, 0}));
    oldp::Command c(63);
    EXPECT_EQ(c.words[0], 0x1FF);
    // Masking alone would turn 1000 into 40, its low six bits, so this shows a real range check
    // where 64 could not.
    c.setAddress(1000);
    EXPECT_EQ(c.words[0], 0x1C0);
    EXPECT_EQ(c.address(), 0u);
}

TEST(StandardCommand, EachSetterOwnsOneFlagBit) {
    const std::pair<std::function<void(oldp::Command&, bool)>, unsigned> cases[] = {
        {[](oldp::Command& c, bool on) { c.setReset(on); }, 0},
        {[](oldp::Command& c, bool on) { c.setFire(on); }, 1},
        {[](oldp::Command& c, bool on) { c.setFlagBit(2, on); }, 2},
        {[](oldp::Command& c, bool on) { c.setEnableEquipment(on); }, 3},
        {[](oldp::Command& c, bool on) { c.setFlagBit(4, on); }, 4},
        {[](oldp::Command& c, bool on) { c.setFlagBit(5, on); }, 5},
        {[](oldp::Command& c, bool on) { c.setEnableOutputs(on); }, 6},
        {[](oldp::Command& c, bool on) { c.setFlagBit(7, on); }, 7},
    };
    for (const auto& [set, bit] : cases) {
        oldp::Command c(9);
        set(c, true);
        EXPECT_EQ(c.words, (Words{0x1C9, static_cast<uint16_t>(1u << bit), 0, 0})) << bit;
        // The others stay where they are.
        oldp::Command all(9);
        // With all eight flags set, clearing one must leave the other seven: bit 3 gives 0xF7.
        for (unsigned b = 0; b < 8; ++b) {
            all.setFlagBit(b, true);
        }
        set(all, false);
        EXPECT_EQ(all.words[1], 0xFF & ~(1u << bit)) << bit;
    }
    oldp::Command c(9);
    // A bit past the flag byte is dropped, so the ninth bit stays clear.
    c.setFlagBit(8, true);
    EXPECT_EQ(c.words, (Words{0x1C9, 0, 0, 0}));
}

TEST(StandardCommand, ClearReturnsToAnAddressCharacterForAddressZero) {
    oldp::Command c(17);
    c.setFire(true);
    c.updateCrc();
    c.clear();
    EXPECT_EQ(c.words, (Words{0x1C0, 0, 0, 0}));
    EXPECT_FALSE(c.isReset());
}

TEST(ExtendedCommand, MirroredAddressFollowsOutputsAndCancelAlarm) {
    newp::Command c(100);
    EXPECT_EQ(c.words[0], 0x1E4);
    EXPECT_EQ(c.words[3], 0);
    // Output 3 is bit 2 of word 4, and the 0x064 in word 3 is address 100 repeated.
    c.setOutputEnable(3, true);
    EXPECT_EQ(c.words[4], 0x004);
    EXPECT_EQ(c.words[3], 0x064);
    c.setOutputEnable(3, false);
    EXPECT_EQ(c.words[3], 0);

    newp::Command d(100);
    d.setDisableAutomatic(true);
    // 0x80, the cancel-alarm flag, plus 0x64. The new address below replaces the low seven bits
    // and keeps the flag.
    EXPECT_EQ(d.words[3], 0x0E4);
    d.setAddress(7);
    EXPECT_EQ(d.words[3], 0x087);
    EXPECT_EQ(d.address(), 7u);
    d.setDisableAutomatic(false);
    EXPECT_EQ(d.words[3], 0);

    newp::Command e(42);
    e.setOutputDisable(8, true);
    EXPECT_EQ(e.words[5], 0x080);
    EXPECT_EQ(e.words[3], 42);
    e.setAddress(200);
    EXPECT_EQ(e.words[0], 0x180);
    // Zero does not mean that the request is gone: output 8 is still set in word 5, and the mirror
    // simply repeats address 0.
    EXPECT_EQ(e.words[3], 0) << "the mirror follows the address to 0";
}

TEST(ExtendedCommand, OutOfRangeGroupAndOutputNumbersChangeNothing) {
    newp::Command c(100);
    const Words before = c.words;
    c.setGroupCommand(8, true);
    c.setOutputEnable(0, true);
    c.setOutputEnable(9, true);
    c.setOutputDisable(0, true);
    c.setOutputDisable(9, true);
    EXPECT_EQ(c.words, before);
}

TEST(ExtendedCommand, EachSetterOwnsOneBit) {
    struct Case {
        std::function<void(newp::Command&, bool)> set;
        std::size_t word;
        uint16_t mask;
    };
    const Case cases[] = {
        {[](newp::Command& c, bool on) { c.setGroupCommand(0, on); }, 1, 0x01},
        {[](newp::Command& c, bool on) { c.setGroupCommand(7, on); }, 1, 0x80},
        {[](newp::Command& c, bool on) { c.setReset(on); }, 2, 0x01},
        {[](newp::Command& c, bool on) { c.setLoop1Disable(on); }, 2, 0x04},
        {[](newp::Command& c, bool on) { c.setLoop1Enable(on); }, 2, 0x10},
        {[](newp::Command& c, bool on) { c.setLoop2Enable(on); }, 2, 0x20},
        {[](newp::Command& c, bool on) { c.setLoop2Disable(on); }, 2, 0x80},
        {[](newp::Command& c, bool on) { c.setOutputEnable(1, on); }, 4, 0x01},
        {[](newp::Command& c, bool on) { c.setOutputEnable(8, on); }, 4, 0x80},
        {[](newp::Command& c, bool on) { c.setOutputDisable(1, on); }, 5, 0x01},
    };
    for (const Case& k : cases) {
        newp::Command c(3);
        k.set(c, true);
        for (std::size_t w = 1; w < newp::Command::LENGTH; ++w) {
            // Address 3 is repeated in word 3 for the output requests; the group, reset and loop
            // cases must leave that word at 0.
            uint16_t expected = w == k.word ? k.mask : 0;
            if (w == 3 && (k.word == 4 || k.word == 5)) {
                expected = 3;
            }
            EXPECT_EQ(c.words[w], expected) << "word " << w << " mask " << k.mask;
        }
        k.set(c, false);
        // Withdrawing the last request takes the mirror away as well, back to a fresh command.
        EXPECT_EQ(c.words, newp::Command(3).words);
    }
    newp::Command c(3);
    c.setReset(true);
    EXPECT_TRUE(c.isReset());
    c.setLoop1Enable(true);
    c.setLoop1Disable(true);
    // 0x01 + 0x04 + 0x10: reset, loop 1 off and loop 1 on.
    EXPECT_EQ(c.words[2], 0x15) << "contradicting requests both go out";
}

TEST(ExtendedCommand, ClearAndCheckSum) {
    newp::Command c(100);
    c.setOutputEnable(2, true);
    c.setDisableAutomatic(true);
    c.updateCrc();
    EXPECT_EQ(crc16(c.words), 0);
    // A set ninth bit would send the check sum as address characters rather than data.
    EXPECT_EQ(c.words[6] & 0x100, 0);
    EXPECT_EQ(c.words[7] & 0x100, 0);
    c.clear();
    EXPECT_EQ(c.words, (Words{0x180, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(FakeBus, CommandsGoOutAsAnAddressRunAndADataRun) {
    oldp::Command standard(5);
    standard.setReset(true);
    standard.updateCrc();
    stream << standard.words;
    EXPECT_EQ(line(), (Line{{true, {0xC5}}, {false, {0x01, 0x93, 0x20}}}));

    port->events.clear();
    newp::Command extended(100);
    extended.setOutputEnable(3, true);
    extended.updateCrc();
    // Worked out from literal bytes and not from `words`, so a wrong mirror or output byte cannot
    // agree with itself.
    const uint16_t crc = crc16(std::vector<uint8_t>{0xE4, 0, 0, 0x64, 0x04, 0});
    stream << extended.words;
    EXPECT_EQ(line(), (Line{{true, {0xE4}},
                            {false,
                             {0, 0, 0x64, 0x04, 0, static_cast<uint8_t>(crc & 0xFF),
                              static_cast<uint8_t>(crc >> 8)}}}));
}

TEST_F(FakeBus, AChangeAfterUpdateCrcGoesOutWithTheOldCheckSum) {
    oldp::Command c(5);
    c.setReset(true);
    c.updateCrc();
    c.setFire(true);
    stream << c.words;
    // 0x03 is reset with fire added, while 0x93 0x20 is still the sum made for 0x01.
    EXPECT_EQ(line(), (Line{{true, {0xC5}}, {false, {0x03, 0x93, 0x20}}}));
    EXPECT_NE(crc16(c.words), 0);
    c.updateCrc();
    EXPECT_EQ(crc16(c.words), 0);
}

}  // namespace
