/*
 * Builds the extended command by setting single bits in the eight words that go on the line. A
 * change of the address, the cancel-alarm flag or an output request ends in updateMirror(), which
 * works out word 3 afresh from the current words, so these setters may come in any order.
 * updateCrc() has to be the last call before the frame is sent, since no setter repeats it.
 */
#include "zorvel_protocol/newp/Command.h"

#include "zorvel_protocol/Crc16.h"

namespace zorvel_protocol::newp {

namespace {
constexpr std::size_t kGroups = 1;
constexpr std::size_t kLoops = 2;
constexpr std::size_t kCancel = 3;
constexpr std::size_t kOutputsOn = 4;
constexpr std::size_t kOutputsOff = 5;
constexpr std::size_t kCrcLow = 6;
constexpr std::size_t kCrcHigh = 7;
// Seven bits, so that masking leaves bit 7 alone: part of the marker in word 0, the cancel-alarm
// flag in word 3.
constexpr uint16_t kAddressMask = 0x7F;

constexpr unsigned kReset = 0;
constexpr unsigned kLoop1Off = 2;
constexpr unsigned kLoop1On = 4;
constexpr unsigned kLoop2On = 5;
constexpr unsigned kLoop2Off = 7;
constexpr unsigned kCancelAlarm = 7;
}  // namespace

Command::Command() : rs485::AbstractFrame(std::vector<uint16_t>(LENGTH, 0)) {
    words[0] = ADDRESS_CHARACTER;
}

Command::Command(unsigned address) : Command() {
    setAddress(address);
}

Command::~Command() = default;

void Command::setAddress(unsigned address) {
    const uint16_t bits = address <= MAX_ADDRESS ? static_cast<uint16_t>(address) : 0;
    words[0] = static_cast<uint16_t>((words[0] & ~kAddressMask) | bits);
    updateMirror();
}

unsigned Command::address() const {
    return words[0] & kAddressMask;
}

void Command::setReset(bool on) {
    setBit(kLoops, kReset, on);
}

bool Command::isReset() const {
    return (words[kLoops] & (1u << kReset)) != 0;
}

void Command::setDisableAutomatic(bool on) {
    setBit(kCancel, kCancelAlarm, on);
    updateMirror();
}

void Command::setGroupCommand(unsigned i, bool on) {
    // Without the check, i = 8 would set 0x100, the ninth bit, and turn a data word into an
    // address character.
    if (i > 7) {
        return;
    }
    setBit(kGroups, i, on);
}

void Command::setLoop1Enable(bool on) {
    setBit(kLoops, kLoop1On, on);
}

void Command::setLoop1Disable(bool on) {
    setBit(kLoops, kLoop1Off, on);
}

void Command::setLoop2Enable(bool on) {
    setBit(kLoops, kLoop2On, on);
}

void Command::setLoop2Disable(bool on) {
    setBit(kLoops, kLoop2Off, on);
}

void Command::setOutputEnable(unsigned n, bool on) {
    if (n < 1 || n > 8) {
        return;
    }
    setBit(kOutputsOn, n - 1, on);
    updateMirror();
}

void Command::setOutputDisable(unsigned n, bool on) {
    if (n < 1 || n > 8) {
        return;
    }
    setBit(kOutputsOff, n - 1, on);
    updateMirror();
}

void Command::updateCrc() {
    // Sums words 0 to 5; with the result stored low byte first, a check over the whole frame comes
    // to 0.
    const uint16_t crc = crc16(words.begin(), words.begin() + kCrcLow);
    words[kCrcLow] = crc & 0xFF;
    words[kCrcHigh] = crc >> 8;
}

void Command::clear() {
    words.assign(LENGTH, 0);
    words[0] = ADDRESS_CHARACTER;
}

void Command::setBit(std::size_t word, unsigned bit, bool on) {
    const uint16_t mask = static_cast<uint16_t>(1u << bit);
    words[word] = static_cast<uint16_t>(on ? (words[word] | mask) : (words[word] & ~mask));
}

void Command::updateMirror() {
    // One request of either kind is enough. With address 100 and output 3 on, word 3 becomes 0x64,
    // and with the cancel-alarm flag as well 0xE4; once the last request is withdrawn it is 0
    // again.
    const bool needed = (words[kCancel] & (1u << kCancelAlarm)) != 0 ||
                        (words[kOutputsOn] & 0xFF) != 0 || (words[kOutputsOff] & 0xFF) != 0;
    if (needed) {
        words[kCancel] =
            static_cast<uint16_t>((words[kCancel] & ~kAddressMask) | (words[0] & kAddressMask));
    } else {
        words[kCancel] = static_cast<uint16_t>(words[kCancel] & ~0xFFu);
    }
}

}  // namespace zorvel_protocol::newp
