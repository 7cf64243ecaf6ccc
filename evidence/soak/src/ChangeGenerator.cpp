/*
 * Draws random device states from one seeded engine, random_, which every draw advances, so the
 * same seed gives the same states only for the same sequence of calls. device() builds a state
 * from scratch and modified() redraws a few settings of a given one. Both change settings through
 * randomise() and start over while ambiguous() rejects the result. Adding, dropping or reordering
 * a draw shifts what later calls return for a given seed.
 */
#include "ChangeGenerator.h"

#include <vector>

#include "zorvel_sim/AnswerEncoder.h"
#include "zorvel_sim/Crc16.h"

namespace soak {

namespace {

using zorvel_sim::DeviceState;
using zorvel_sim::DeviceType;
using zorvel_sim::LineState;
using zorvel_sim::LoopState;
using zorvel_sim::Variant;

// The order carries meaning: device() runs from Loop1 up and treats what is not above Line4 as the
// likelier settings, and modified() draws from 0 to kSettings - 1. A new setting therefore goes
// before kSettings and needs a case in randomise().
enum Setting {
    Loop1,
    Loop2,
    Line3,
    Line4,
    Tamper,
    OutputsFailure,
    BadSupply,
    Type,
    Flags,
    kSettings
};

}  // namespace

ChangeGenerator::ChangeGenerator(unsigned seed, bool extendedPolling)
    : random_(seed), extendedPolling_(extendedPolling) {}

bool ChangeGenerator::chance(double probability) {
    return std::bernoulli_distribution(probability)(random_);
}

int ChangeGenerator::between(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
}

Variant ChangeGenerator::otherVariant() const {
    return extendedPolling_ ? Variant::Standard : Variant::Extended;
}

// The address is tested first, so an address of 64 or more uses up no random number.
Variant ChangeGenerator::variantFor(int address, double otherChance) {
    const Variant polled = extendedPolling_ ? Variant::Extended : Variant::Standard;
    // A standard device cannot sit above 63.
    if (address < 64 && chance(otherChance)) {
        return otherVariant();
    }
    return polled;
}

// Redraws one setting in place. Tamper and OutputsFailure flip and so do change, while loops,
// lines, type and flags are drawn afresh and can come out as they were. The variant must be set
// before the call, because it chooses the tables.
void ChangeGenerator::randomise(DeviceState& d, int setting) {
    const bool standard = d.variant == Variant::Standard;
    auto loop = [&] {
        // Norm half of the time, so that alarms also end.
        static const LoopState kStandard[] = {
            LoopState::Attention,    LoopState::Fire,      LoopState::Break,
            LoopState::ShortCircuit, LoopState::Triggered, LoopState::Blocked,
            LoopState::SwitchingOn,  LoopState::Disabled,  LoopState::Unknown};
        static const LoopState kExtended[] = {
            LoopState::Attention, LoopState::Fire,        LoopState::Fault,    LoopState::Triggered,
            LoopState::Blocked,   LoopState::SwitchingOn, LoopState::Disabled, LoopState::Unknown};
        if (chance(0.5)) {
            return LoopState::Norm;
        }
        // Both bounds of between() are inclusive, so they must follow the table sizes: nine
        // standard states give 0 to 8, eight extended ones 0 to 7.
        return standard ? kStandard[between(0, 8)] : kExtended[between(0, 7)];
    };
    auto line = [&] {
        static const LineState kLines[] = {LineState::Fault, LineState::Triggered,
                                           LineState::Unknown};
        return chance(0.5) ? LineState::Norm : kLines[between(0, 2)];
    };
    switch (setting) {
        case Loop1:
            d.loop1 = loop();
            break;
        case Loop2:
            d.loop2 = loop();
            break;
        case Line3:
            d.line3 = line();
            break;
        case Line4:
            d.line4 = line();
            break;
        case Tamper:
            d.tamper = !d.tamper;
            break;
        case OutputsFailure:
            d.outputsFailure = !d.outputsFailure;
            break;
        case BadSupply:
            // For a standard device the result is false whatever it was before; an extended one
            // flips.
            d.badSupply = !standard && !d.badSupply;
            break;
        case Type: {
            static const DeviceType kStandard[] = {DeviceType::Unknown,  DeviceType::Floor,
                                                   DeviceType::Control,  DeviceType::FireAlarm,
                                                   DeviceType::Dispatch, DeviceType::Keyboard};
            static const DeviceType kExtended[] = {DeviceType::Unknown,  DeviceType::Floor,
                                                   DeviceType::Fire,     DeviceType::Technological,
                                                   DeviceType::Security, DeviceType::Console};
            d.type = standard ? kStandard[between(0, 5)] : kExtended[between(0, 5)];
            break;
        }
        case Flags:
            // An extended device is left as it is, so a modified() that draws only Flags returns
            // it unchanged.
            if (standard) {
                d.typeBit4 = chance(0.3);
                d.typeBit5 = chance(0.3);
                d.typeBit7 = chance(0.3);
            }
            break;
    }
}

// Only an extended device under standard polling gets as far as the check sum. A zero crc16 over
// the first kStandardLength bytes, check sum included, is what marks a valid short answer.
bool ChangeGenerator::ambiguous(const DeviceState& d) const {
    const bool polledVariant = (d.variant == Variant::Extended) == extendedPolling_;
    if (polledVariant || d.variant != Variant::Extended) {
        return false;
    }
    const std::vector<uint8_t> answer = zorvel_sim::AnswerEncoder::full(d);
    return zorvel_sim::crc16(answer.data(), zorvel_sim::AnswerEncoder::kStandardLength) == 0;
}

DeviceState ChangeGenerator::device(int address, Variant variant) {
    DeviceState d;
    do {
        d = DeviceState::make(address);
        d.variant = variant;
        randomise(d, Type);
        for (int s = Loop1; s < kSettings; ++s) {
            // A loop is redrawn with chance 0.3 and then leaves Norm half of the time, so about 15
            // devices in 100 get another state in a given loop.
            if (s != Type && chance(s <= Line4 ? 0.3 : 0.1)) {
                randomise(d, s);
            }
        }
    } while (ambiguous(d));
    return d;
}

DeviceState ChangeGenerator::modified(const DeviceState& device) {
    DeviceState d;
    do {
        // Each try starts again from the given device, so changes of a rejected try do not pile
        // up. The same setting may be drawn twice, and two flips of Tamper cancel out.
        d = device;
        const int count = between(1, 3);
        for (int i = 0; i < count; ++i) {
            randomise(d, between(0, kSettings - 1));
        }
    } while (ambiguous(d));
    return d;
}

}  // namespace soak
