/*
 * Decodes a poll answer of either protocol variant into one common set of flags and state codes. A
 * shared template checks presence, size and check sum in that order and stops at the first
 * failure, leaving the states at their defaults. Only after all three pass are loops, lines and
 * device type read, and the constructors then add the flags whose bits differ between the
 * variants. Where several state bits are set at once, ordered rule lists decide which one counts.
 */
#include "zorvel_system/StateChangeInfo.h"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "zorvel_protocol/Crc16.h"
#include "zorvel_protocol/newp/Answer.h"
#include "zorvel_protocol/oldp/Answer.h"
#include "zorvel_system/States.h"

namespace zorvel_system {

namespace {

using zorvel_protocol::BitPosition;
namespace newp = zorvel_protocol::newp;
namespace oldp = zorvel_protocol::oldp;

// The first bit found set, in order of precedence, gives the state; none gives Unknown.
template <typename Answer, typename State>
int firstSet(const Answer& answer, std::initializer_list<std::pair<BitPosition, State>> rules) {
    // The order of the rules is the priority: with both the fire and the norm bit set, a list that
    // starts with fire returns Fire and never looks at norm.
    for (const auto& rule : rules) {
        if (answer.bit(rule.first)) {
            return static_cast<int>(rule.second);
        }
    }
    // Zero is Unknown in LoopState, LineState and DeviceTypeCode alike, so one value serves every
    // State.
    return 0;
}

// The unnamed answer only selects the overload for its variant. The result points to a static
// table, or is null for a loop other than 1 or 2, which callers must check.
const newp::Answer::LoopBits* loopBits(const newp::Answer&, int loop) {
    return loop == 1 ? &newp::Answer::LOOP1 : loop == 2 ? &newp::Answer::LOOP2 : nullptr;
}

const oldp::Answer::LoopBits* loopBits(const oldp::Answer&, int loop) {
    return loop == 1 ? &oldp::Answer::LOOP1 : loop == 2 ? &oldp::Answer::LOOP2 : nullptr;
}

template <typename Answer>
int lineState(const Answer& answer, int line) {
    // Both Answer classes name their line tables and bits alike, so one template serves both
    // variants.
    const typename Answer::LineBits* bits = line == 3   ? &Answer::LINE3
                                            : line == 4 ? &Answer::LINE4
                                                        : nullptr;
    if (bits == nullptr) {
        return 0;
    }
    // Triggered outranks fault, and fault outranks norm, so a line is reported normal only when
    // neither of the others is set.
    return firstSet<Answer, LineState>(answer, {{bits->triggered, LineState::Triggered},
                                                {bits->fault, LineState::Fault},
                                                {bits->norm, LineState::Norm}});
}

// Steps shared by both variants: size and check sum first, the bits only of a complete answer.
template <typename Answer>
void decodeInto(StateChangeInfo& info, const Answer& answer) {
    // An empty answer leaves both noAnswer and badSize at their initial true, so noAnswer has to
    // be tested first to tell silence from a wrong length.
    if (answer.words.empty()) {
        return;
    }
    info.noAnswer = false;
    if (answer.words.size() != Answer::LENGTH) {
        return;
    }
    info.badSize = false;
    // The sum runs over the whole answer, its own check sum included, so an intact one gives zero.
    // On a mismatch noAnswer and badSize are already false and crcError alone marks the failure.
    if (zorvel_protocol::crc16(answer.words) != 0) {
        info.crcError = true;
        return;
    }
    info.resetReceived = answer.bit(Answer::RESET_RECEIVED);
    info.loop1 = decodeLoopState(answer, 1);
    info.loop2 = decodeLoopState(answer, 2);
    info.line3 = decodeLineState(answer, 3);
    info.line4 = decodeLineState(answer, 4);
    info.type = decodeDeviceType(answer);
}

}  // namespace

StateChangeInfo::StateChangeInfo(const newp::Answer& answer) {
    decodeInto(*this, answer);
    // decodeInto may have returned early, so its three flags are tested again before any further
    // bit is read; otherwise bits of a short or damaged answer would pass for device faults.
    if (!noAnswer && !badSize && !crcError) {
        tamper = answer.bit(newp::Answer::TAMPER);
        outsFailure = answer.bit(newp::Answer::OUTPUTS_FAILURE);
        badPower = answer.bit(newp::Answer::BAD_SUPPLY);
    }
}

StateChangeInfo::StateChangeInfo(const oldp::Answer& answer) {
    decodeInto(*this, answer);
    if (!noAnswer && !badSize && !crcError) {
        // Must be read before tamper, which depends on it.
        outsFailure = answer.bit(oldp::Answer::OUTPUTS_FAILURE);
        // With the outputs-failure bit set, bit 0 no longer means the tamper switch.
        tamper = !outsFailure && answer.bit(oldp::Answer::TAMPER);
    }
}

StateChangeInfo::~StateChangeInfo() = default;

// The size and check sum are not tested here, so a direct caller must pass a complete answer.
int decodeLoopState(const newp::Answer& answer, int loop) {
    const newp::Answer::LoopBits* bits = loopBits(answer, loop);
    if (bits == nullptr) {
        return 0;
    }
    // This variant has a single fault bit for a loop, so Break and ShortCircuit never come from
    // it.
    return firstSet<newp::Answer, LoopState>(answer, {{bits->fire, LoopState::Fire},
                                                      {bits->attention, LoopState::Attention},
                                                      {bits->triggered, LoopState::Triggered},
                                                      {bits->blocked, LoopState::Blocked},
                                                      {bits->switchingOn, LoopState::SwitchingOn},
                                                      {bits->disabled, LoopState::Disabled},
                                                      {bits->fault, LoopState::Fault},
                                                      {bits->norm, LoopState::Norm}});
}

int decodeLoopState(const oldp::Answer& answer, int loop) {
    const oldp::Answer::LoopBits* bits = loopBits(answer, loop);
    if (bits == nullptr) {
        return 0;
    }
    // Unlike the other variant, Disabled ranks above Blocked and SwitchingOn here, and a fault
    // arrives as a breakage or a short circuit, so plain Fault is never returned. With disabled
    // and blocked both set, this gives Disabled where the other gives Blocked.
    return firstSet<oldp::Answer, LoopState>(answer, {{bits->fire, LoopState::Fire},
                                                      {bits->attention, LoopState::Attention},
                                                      {bits->triggered, LoopState::Triggered},
                                                      {bits->disabled, LoopState::Disabled},
                                                      {bits->blocked, LoopState::Blocked},
                                                      {bits->switchingOn, LoopState::SwitchingOn},
                                                      {bits->breakage, LoopState::Break},
                                                      {bits->shortCircuit, LoopState::ShortCircuit},
                                                      {bits->norm, LoopState::Norm}});
}

int decodeLineState(const newp::Answer& answer, int line) {
    return lineState(answer, line);
}

int decodeLineState(const oldp::Answer& answer, int line) {
    return lineState(answer, line);
}

DeviceType decodeDeviceType(const newp::Answer& answer) {
    // The type is a binary number spread over the TYPE_CODE bits, the first entry being the
    // lowest: with only the first two set, field is 1 + 2 = 3.
    unsigned field = 0;
    for (std::size_t i = 0; i < newp::Answer::TYPE_CODE.size(); ++i) {
        if (answer.bit(newp::Answer::TYPE_CODE[i])) {
            field |= 1u << i;
        }
    }
    // Maps the number sent by the device to the program's own code, so the order here is that of
    // the protocol, not of DeviceTypeCode: 3 gives Security, whose code is 8. Zero is a real type,
    // Floor, not Unknown.
    static constexpr DeviceTypeCode kCodes[] = {
        DeviceTypeCode::Floor,    DeviceTypeCode::Fire,    DeviceTypeCode::Technological,
        DeviceTypeCode::Security, DeviceTypeCode::Console,
    };
    DeviceType type;
    // A number past the table, 5 or more, leaves the type as constructed.
    if (field < std::size(kCodes)) {
        type.setType(static_cast<unsigned>(kCodes[field]));
    }
    return type;
}

DeviceType decodeDeviceType(const oldp::Answer& answer) {
    DeviceType type;
    // Here each type has a bit of its own rather than a number; if several are set the first
    // listed wins, and with none the type is set to Unknown.
    type.setType(static_cast<unsigned>(firstSet<oldp::Answer, DeviceTypeCode>(
        answer, {{oldp::Answer::TYPE_FLOOR, DeviceTypeCode::Floor},
                 {oldp::Answer::TYPE_CONTROL, DeviceTypeCode::Control},
                 {oldp::Answer::TYPE_FIRE_ALARM, DeviceTypeCode::FireAlarm},
                 {oldp::Answer::TYPE_DISPATCH, DeviceTypeCode::Dispatch},
                 {oldp::Answer::TYPE_KEYBOARD, DeviceTypeCode::Keyboard}})));
    // The flag bits are stored beside the type code and do not influence which type was chosen.
    type.setTypeBit4(answer.bit(oldp::Answer::TYPE_FLAG_4));
    type.setTypeBit5(answer.bit(oldp::Answer::TYPE_FLAG_5));
    type.setTypeBit7(answer.bit(oldp::Answer::TYPE_FLAG_7));
    return type;
}

}  // namespace zorvel_system
