/*
 * Builds the standard command by setting bits in four words: the address in word 0, the flags in
 * word 1, the check sum in words 2 and 3. The named setters go through setFlagBit(), which changes
 * one bit and keeps the others. Address and flags do not affect each other, so their order is
 * free, but updateCrc() must follow the last change.
 */
#include "zorvel_protocol/oldp/Command.h"

#include "zorvel_protocol/Crc16.h"

namespace zorvel_protocol::oldp {

namespace {
constexpr std::size_t kFlags = 1;
constexpr std::size_t kCrcLow = 2;
constexpr std::size_t kCrcHigh = 3;
constexpr uint16_t kAddressMask = 0x3F;

constexpr unsigned kReset = 0;
constexpr unsigned kFire = 1;
constexpr unsigned kEnableEquipment = 3;
constexpr unsigned kEnableOutputs = 6;
}  // namespace

Command::Command() : rs485::AbstractFrame(std::vector<uint16_t>(LENGTH, 0)) {
    words[0] = ADDRESS_CHARACTER;
}

Command::Command(unsigned address) : Command() {
    setAddress(address);
}

Command::~Command() = default;

void Command::setAddress(unsigned address) {
    // The range is checked before the cast, since 65536 + 5 cut to 16 bits would pass for address
    // 5.
    const uint16_t bits = address <= MAX_ADDRESS ? static_cast<uint16_t>(address) : 0;
    words[0] = static_cast<uint16_t>((words[0] & ~kAddressMask) | bits);
}

unsigned Command::address() const {
    return words[0] & kAddressMask;
}

void Command::setReset(bool on) {
    setFlagBit(kReset, on);
}

bool Command::isReset() const {
    return (words[kFlags] & (1u << kReset)) != 0;
}

void Command::setFire(bool on) {
    setFlagBit(kFire, on);
}

void Command::setEnableEquipment(bool on) {
    setFlagBit(kEnableEquipment, on);
}

void Command::setEnableOutputs(bool on) {
    setFlagBit(kEnableOutputs, on);
}

void Command::setFlagBit(unsigned bit, bool on) {
    // Bit 8 would be 0x100, the ninth bit, which belongs to address characters.
    if (bit > 7) {
        return;
    }
    const uint16_t mask = static_cast<uint16_t>(1u << bit);
    words[kFlags] = static_cast<uint16_t>(on ? (words[kFlags] | mask) : (words[kFlags] & ~mask));
}

void Command::updateCrc() {
    const uint16_t crc = crc16(words.begin(), words.begin() + kCrcLow);
    words[kCrcLow] = crc & 0xFF;
    words[kCrcHigh] = crc >> 8;
}

void Command::clear() {
    words.assign(LENGTH, 0);
    words[0] = ADDRESS_CHARACTER;
}

}  // namespace zorvel_protocol::oldp
