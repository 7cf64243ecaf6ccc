/*
 * Builds the bytes with which a simulated device answers a poll, from its DeviceState. Constant
 * tables map each state to a bit position, one set for the standard layout and one for the
 * extended. The answer starts as zeros at full length, the tables are walked to set bits, and the
 * check sum is written last over the finished data. The short status answer is derived from the
 * full one, so the two agree on all other status bits.
 */
#include "zorvel_sim/AnswerEncoder.h"

#include "zorvel_sim/Crc16.h"

namespace zorvel_sim {

namespace {

// A byte index into the answer and a bit number counted from the least significant, so {6, 7} is
// mask 0x80 in byte 6.
struct Bit {
    int byte;
    int bit;
};

// One state with its bit for each loop. A state that has no row in a layout's table sets no bit
// there.
struct LoopBits {
    LoopState state;
    Bit loop1;
    Bit loop2;
};

struct LineBits {
    LineState state;
    Bit line3;
    Bit line4;
};

struct TypeBits {
    DeviceType type;
    Bit bit;
};

// These two positions are the same in both layouts.
constexpr Bit kLongAnswer{0, 1};
constexpr Bit kResetReceived{0, 2};

// Standard answer: status, loop alarm bits, loop state bits, norms and lines, type, CRC.
constexpr Bit kStdTamper{0, 0};
// The extended layout needs status bit 3 for its type field, so there this flag sits in byte 4.
constexpr Bit kStdOutputsFailure{0, 3};
// Loop 1 and loop 2 mostly take neighbouring bits, but blocked uses 2 and 4 and switching on uses
// 3 and 5 of byte 2, so the positions can't be computed from the row number.
constexpr LoopBits kStdLoops[] = {
    {LoopState::Attention, {1, 0}, {1, 1}},   {LoopState::Fire, {1, 2}, {1, 3}},
    {LoopState::Break, {1, 4}, {1, 5}},       {LoopState::ShortCircuit, {1, 6}, {1, 7}},
    {LoopState::Triggered, {2, 0}, {2, 1}},   {LoopState::Blocked, {2, 2}, {2, 4}},
    {LoopState::SwitchingOn, {2, 3}, {2, 5}}, {LoopState::Disabled, {2, 6}, {2, 7}},
    {LoopState::Norm, {3, 2}, {3, 3}},
};
constexpr LineBits kStdLines[] = {
    {LineState::Fault, {3, 0}, {3, 1}},
    {LineState::Norm, {3, 4}, {3, 5}},
    {LineState::Triggered, {3, 6}, {3, 7}},
};
// Each type has its own bit here, unlike the numeric field of the extended layout.
constexpr TypeBits kStdTypes[] = {
    {DeviceType::Floor, {4, 0}},    {DeviceType::Control, {4, 1}},  {DeviceType::FireAlarm, {4, 2}},
    {DeviceType::Dispatch, {4, 3}}, {DeviceType::Keyboard, {4, 6}},
};
// These bits of the type byte come from separate device flags, whatever the type is.
constexpr Bit kStdTypeBit4{4, 4};
constexpr Bit kStdTypeBit5{4, 5};
constexpr Bit kStdTypeBit7{4, 7};

// Extended answer: status with the type field, a spare byte, one byte per loop, tamper, outputs
// and lines, spare bytes with the supply bit, CRC.
constexpr int kExtTypeShift = 3;
// Both loops use the same bit number, loop 1 in byte 2 and loop 2 in byte 3.
constexpr LoopBits kExtLoops[] = {
    {LoopState::Norm, {2, 0}, {3, 0}},      {LoopState::Fault, {2, 1}, {3, 1}},
    {LoopState::Attention, {2, 2}, {3, 2}}, {LoopState::Fire, {2, 3}, {3, 3}},
    {LoopState::Blocked, {2, 4}, {3, 4}},   {LoopState::SwitchingOn, {2, 5}, {3, 5}},
    {LoopState::Disabled, {2, 6}, {3, 6}},  {LoopState::Triggered, {2, 7}, {3, 7}},
};
constexpr Bit kExtTamper{4, 0};
constexpr Bit kExtOutputsFailure{4, 1};
constexpr LineBits kExtLines[] = {
    {LineState::Norm, {4, 2}, {4, 3}},
    {LineState::Fault, {4, 4}, {4, 5}},
    {LineState::Triggered, {4, 6}, {4, 7}},
};
constexpr Bit kExtBadSupply{6, 7};

// The field is a number shifted into status bits 3 to 5: Console, 4, becomes 0x20.
struct ExtTypeField {
    DeviceType type;
    uint8_t field;
};
// Field values 5 to 7 name no type; 5 stands for a device that reports none.
constexpr ExtTypeField kExtTypes[] = {
    {DeviceType::Floor, 0},    {DeviceType::Fire, 1},    {DeviceType::Technological, 2},
    {DeviceType::Security, 3}, {DeviceType::Console, 4}, {DeviceType::Unknown, 5},
};

// Only sets bits and never clears one, so the buffer must start as zeros and already be long
// enough for `where.byte`.
void put(std::vector<uint8_t>& bytes, Bit where, bool value) {
    if (value) {
        bytes[where.byte] |= static_cast<uint8_t>(1u << where.bit);
    }
}

// Taking the table by reference lets N follow its length, so one function serves both layouts. A
// loop has a single state, so with one row per state at most one of its bits is set.
template <std::size_t N>
void putLoops(std::vector<uint8_t>& bytes, const LoopBits (&table)[N], const DeviceState& d) {
    for (const LoopBits& row : table) {
        put(bytes, row.loop1, d.loop1 == row.state);
        put(bytes, row.loop2, d.loop2 == row.state);
    }
}

template <std::size_t N>
void putLines(std::vector<uint8_t>& bytes, const LineBits (&table)[N], const DeviceState& d) {
    for (const LineBits& row : table) {
        put(bytes, row.line3, d.line3 == row.state);
        put(bytes, row.line4, d.line4 == row.state);
    }
}

// Expects the vector at its final length, with the last two bytes reserved. With seven bytes the
// sum covers 0 to 4 and goes into 5 and 6, low byte first.
void appendCrc(std::vector<uint8_t>& bytes) {
    const std::size_t dataLength = bytes.size() - 2;
    const uint16_t crc = crc16(bytes.data(), dataLength);
    bytes[dataLength] = static_cast<uint8_t>(crc & 0xFF);
    bytes[dataLength + 1] = static_cast<uint8_t>(crc >> 8);
}

std::vector<uint8_t> standardAnswer(const DeviceState& d) {
    std::vector<uint8_t> bytes(AnswerEncoder::kStandardLength, 0);
    put(bytes, kStdTamper, d.tamper);
    put(bytes, kLongAnswer, true);
    put(bytes, kResetReceived, d.resetReceived);
    put(bytes, kStdOutputsFailure, d.outputsFailure);
    putLoops(bytes, kStdLoops, d);
    putLines(bytes, kStdLines, d);
    for (const TypeBits& row : kStdTypes) {
        put(bytes, row.bit, d.type == row.type);
    }
    put(bytes, kStdTypeBit4, d.typeBit4);
    put(bytes, kStdTypeBit5, d.typeBit5);
    put(bytes, kStdTypeBit7, d.typeBit7);
    // Must stay last, since a bit set afterwards would not be covered by the check sum.
    appendCrc(bytes);
    return bytes;
}

std::vector<uint8_t> extendedAnswer(const DeviceState& d) {
    std::vector<uint8_t> bytes(AnswerEncoder::kExtendedLength, 0);
    put(bytes, kLongAnswer, true);
    put(bytes, kResetReceived, d.resetReceived);
    for (const ExtTypeField& row : kExtTypes) {
        if (d.type == row.type) {
            // Security, 3, gives 0x18, and with the long answer bit the status becomes 0x1A.
            bytes[0] |= static_cast<uint8_t>(row.field << kExtTypeShift);
        }
    }
    putLoops(bytes, kExtLoops, d);
    put(bytes, kExtTamper, d.tamper);
    put(bytes, kExtOutputsFailure, d.outputsFailure);
    putLines(bytes, kExtLines, d);
    put(bytes, kExtBadSupply, d.badSupply);
    appendCrc(bytes);
    return bytes;
}

}  // namespace

// Every variant other than Standard is encoded as extended.
std::vector<uint8_t> AnswerEncoder::full(const DeviceState& device) {
    return device.variant == Variant::Standard ? standardAnswer(device) : extendedAnswer(device);
}

// Clears only the long answer bit, which tells the reader that nothing follows: a full status of
// 0x06 is sent as 0x04.
uint8_t AnswerEncoder::status(const DeviceState& device) {
    return static_cast<uint8_t>(full(device)[0] & ~(1u << kLongAnswer.bit));
}

}  // namespace zorvel_sim
