/*
 * Turns text settings into device state and back, and judges whether the result can be encoded. A
 * device starts from `make` and takes its settings one at a time through `set`; `validate` then
 * checks the combination, because `set` looks at single values and not at how they fit together.
 * `describe` prints the same keys that `set` reads, so the two have to change together.
 */
#include "zorvel_sim/DeviceState.h"

#include <cstdio>

namespace zorvel_sim {

namespace {

// Words are matched exactly and in lower case, so "On" is refused. On refusal `out` keeps its old
// value.
bool parseBool(const std::string& text, bool& out) {
    if (text == "1" || text == "true" || text == "on" || text == "yes") {
        out = true;
        return true;
    }
    if (text == "0" || text == "false" || text == "off" || text == "no") {
        out = false;
        return true;
    }
    return false;
}

// The parsed result is tested before `out` is written, so a refused word leaves the old setting in
// place.
template <typename T, typename Parse>
std::string parseInto(const std::string& key, const std::string& value, T& out, Parse parse) {
    const auto parsed = parse(value);
    if (!parsed) {
        return "unknown value '" + value + "' for " + key;
    }
    out = *parsed;
    return {};
}

const char* bit(bool b) {
    return b ? "1" : "0";
}

// The mask keeps the text at two digits: 5 gives 0x05, and that with its terminator fits the
// buffer.
std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

}  // namespace

// The variant is just a starting choice: a later `variant` setting replaces it, and address 5
// still passes `validate` as an extended device.
DeviceState DeviceState::make(int address) {
    DeviceState state;
    state.address = address;
    state.variant = address < 64 ? Variant::Standard : Variant::Extended;
    return state;
}

std::string DeviceState::set(const std::string& key, const std::string& value) {
    struct Flag {
        const char* key;
        bool DeviceState::*member;
    };
    // Yes/no settings share one table of member pointers, so a new flag needs a row here and its
    // text in `describe`.
    static const Flag kFlags[] = {
        {"tamper", &DeviceState::tamper},       {"outfail", &DeviceState::outputsFailure},
        {"badsupply", &DeviceState::badSupply}, {"resetbit", &DeviceState::resetReceived},
        {"flag4", &DeviceState::typeBit4},      {"flag5", &DeviceState::typeBit5},
        {"flag7", &DeviceState::typeBit7},      {"silent", &DeviceState::silent},
    };
    for (const Flag& flag : kFlags) {
        if (key == flag.key) {
            if (!parseBool(value, this->*flag.member)) {
                return "'" + value + "' is not a yes/no value for " + key;
            }
            return {};
        }
    }
    if (key == "variant") {
        return parseInto(key, value, variant, parseVariant);
    }
    if (key == "type") {
        return parseInto(key, value, type, parseDeviceType);
    }
    if (key == "loop1") {
        return parseInto(key, value, loop1, parseLoopState);
    }
    if (key == "loop2") {
        return parseInto(key, value, loop2, parseLoopState);
    }
    if (key == "line3") {
        return parseInto(key, value, line3, parseLineState);
    }
    if (key == "line4") {
        return parseInto(key, value, line4, parseLineState);
    }
    if (key == "mode") {
        return parseInto(key, value, mode, parseAnswerMode);
    }
    return "unknown setting '" + key + "'";
}

// Reports the first conflict found and changes nothing. Address 64 fails as standard, where the
// limit is 63, but passes as extended, where it is 127.
std::string DeviceState::validate() const {
    const int limit = variant == Variant::Standard ? 63 : 127;
    if (address < 0 || address > limit) {
        return "address " + std::to_string(address) + " is outside the " + name(variant) +
               " range 0.." + std::to_string(limit);
    }
    if (!canCarry(variant, loop1)) {
        return "a " + name(variant) + " answer cannot carry loop1=" + name(loop1);
    }
    if (!canCarry(variant, loop2)) {
        return "a " + name(variant) + " answer cannot carry loop2=" + name(loop2);
    }
    if (!canCarry(variant, type)) {
        return "a " + name(variant) + " answer cannot carry type=" + name(type);
    }
    if (variant == Variant::Extended && (typeBit4 || typeBit5 || typeBit7)) {
        return "the type flag bits exist in the standard answer only";
    }
    if (variant == Variant::Standard && badSupply) {
        return "the standard answer has no bad-supply bit";
    }
    return {};
}

// Settings that belong to one variant are printed for that variant alone; a state that passed
// `validate` has the others off, so nothing is lost.
std::string DeviceState::describe() const {
    std::string text =
        std::to_string(address) + " variant=" + name(variant) + " type=" + name(type);
    if (variant == Variant::Standard) {
        // The explicit std::string is needed because two plain character pointers cannot be joined
        // with +.
        text += std::string(" flag4=") + bit(typeBit4) + " flag5=" + bit(typeBit5) +
                " flag7=" + bit(typeBit7);
    }
    text += " loop1=" + name(loop1) + " loop2=" + name(loop2) + " line3=" + name(line3) +
            " line4=" + name(line4) + " tamper=" + bit(tamper) + " outfail=" + bit(outputsFailure);
    if (variant == Variant::Extended) {
        text += std::string(" badsupply=") + bit(badSupply);
    }
    text += std::string(" resetbit=") + bit(resetReceived) + " mode=" + name(mode) +
            " silent=" + bit(silent);
    // What commands left behind and pending faults are shown after a separator: they are not
    // settings, so a line copied back into `set` stops before them.
    text += " |";
    if (variant == Variant::Standard) {
        text += std::string(" fire-request=") + bit(fireRequested) +
                " equipment-request=" + bit(equipmentRequested) +
                " outputs-request=" + bit(outputsRequested);
    } else {
        text += " outputs=" + hex2(outputs) + " groups=" + hex2(groupCommands) +
                " alarm-cancelled=" + bit(alarmCancelled);
    }
    if (badCrcAnswers > 0) {
        text += " bad-crc-left=" + std::to_string(badCrcAnswers);
    }
    // Zero counts as a pending cut here, unlike in the two counters around it, where zero means no
    // fault.
    if (cutAfter >= 0) {
        text += " cut-next-after=" + std::to_string(cutAfter);
    }
    if (noiseBefore > 0) {
        text += " noise-before-next=" + std::to_string(noiseBefore);
    }
    return text;
}

}  // namespace zorvel_sim
