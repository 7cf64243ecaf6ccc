/*
 * Translates the enumerations of the simulation to and from the words used for them in text, and
 * decides which states and types each variant can carry. One table per enumeration serves both
 * directions, so a word that is printed is also the word that is parsed. The two lookups share a
 * name and are told apart by their second argument, a value or a text.
 */
#include "zorvel_sim/States.h"

#include <array>
#include <utility>

namespace zorvel_sim {

namespace {

// N must match the number of entries: too many do not compile, but too few leave a pair with a
// null text, which the lookups would pass on to std::string.
template <typename E, std::size_t N>
using NameTable = std::array<std::pair<E, const char*>, N>;

const NameTable<Variant, 2> kVariants{
    {{Variant::Standard, "standard"}, {Variant::Extended, "extended"}}};

const NameTable<AnswerMode, 2> kModes{
    {{AnswerMode::Full, "full"}, {AnswerMode::OnChange, "on-change"}}};

// The words are those of the text form, not of the enumerators: ShortCircuit is "short", and
// "short-circuit" is not recognised.
const NameTable<LoopState, 11> kLoops{{{LoopState::Unknown, "unknown"},
                                       {LoopState::Norm, "norm"},
                                       {LoopState::Fault, "fault"},
                                       {LoopState::Break, "break"},
                                       {LoopState::ShortCircuit, "short"},
                                       {LoopState::Attention, "attention"},
                                       {LoopState::Fire, "fire"},
                                       {LoopState::Triggered, "triggered"},
                                       {LoopState::Blocked, "blocked"},
                                       {LoopState::SwitchingOn, "switching-on"},
                                       {LoopState::Disabled, "disabled"}}};

// Some words also occur among the loop states, such as "fault"; the table that is searched decides
// which enumeration the result belongs to.
const NameTable<LineState, 4> kLines{{{LineState::Unknown, "unknown"},
                                      {LineState::Norm, "norm"},
                                      {LineState::Fault, "fault"},
                                      {LineState::Triggered, "triggered"}}};

const NameTable<DeviceType, 10> kTypes{{{DeviceType::Unknown, "unknown"},
                                        {DeviceType::Floor, "floor"},
                                        {DeviceType::Control, "control"},
                                        {DeviceType::FireAlarm, "fire-alarm"},
                                        {DeviceType::Dispatch, "dispatch"},
                                        {DeviceType::Keyboard, "keyboard"},
                                        {DeviceType::Fire, "fire"},
                                        {DeviceType::Technological, "technological"},
                                        {DeviceType::Security, "security"},
                                        {DeviceType::Console, "console"}}};

// A value without an entry gives "?", which is in none of the tables and so cannot be parsed back.
template <typename E, std::size_t N>
std::string find(const NameTable<E, N>& table, E value) {
    for (const auto& entry : table) {
        if (entry.first == value) {
            return entry.second;
        }
    }
    return "?";
}

// The whole text must match, including case: "fire" does not find "fire-alarm", and "Fire" finds
// nothing. An empty result means an unknown word.
template <typename E, std::size_t N>
std::optional<E> find(const NameTable<E, N>& table, const std::string& text) {
    for (const auto& entry : table) {
        if (text == entry.second) {
            return entry.first;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string name(Variant v) {
    return find(kVariants, v);
}
std::string name(AnswerMode m) {
    return find(kModes, m);
}
std::string name(LoopState s) {
    return find(kLoops, s);
}
std::string name(LineState s) {
    return find(kLines, s);
}
std::string name(DeviceType t) {
    return find(kTypes, t);
}

std::optional<Variant> parseVariant(const std::string& text) {
    return find(kVariants, text);
}
std::optional<AnswerMode> parseAnswerMode(const std::string& text) {
    return find(kModes, text);
}
std::optional<LoopState> parseLoopState(const std::string& text) {
    return find(kLoops, text);
}
std::optional<LineState> parseLineState(const std::string& text) {
    return find(kLines, text);
}
std::optional<DeviceType> parseDeviceType(const std::string& text) {
    return find(kTypes, text);
}

// The variants differ in how they tell of trouble: Standard has break and short circuit but no
// general fault, Extended has the fault but neither of those two. The other loop states pass for
// both.
bool canCarry(Variant v, LoopState s) {
    if (v == Variant::Standard) {
        return s != LoopState::Fault;
    }
    return s != LoopState::Break && s != LoopState::ShortCircuit;
}

// Unknown and Floor fit both variants; each other type belongs to exactly one.
bool canCarry(Variant v, DeviceType t) {
    if (t == DeviceType::Unknown || t == DeviceType::Floor) {
        return true;
    }
    // A type added to the enumeration counts as Extended only unless it is listed here or above.
    const bool standardOnly = t == DeviceType::Control || t == DeviceType::FireAlarm ||
                              t == DeviceType::Dispatch || t == DeviceType::Keyboard;
    // True when both sides agree: Control on Extended compares true with false and is refused,
    // Fire on Extended compares false with false and is accepted.
    return standardOnly == (v == Variant::Standard);
}

}  // namespace zorvel_sim
