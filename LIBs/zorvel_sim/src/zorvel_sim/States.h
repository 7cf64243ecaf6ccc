#pragma once

#include <optional>
#include <string>

namespace zorvel_sim {

// The codes a device can report. The numbers match the monitor's codes so that a test can compare
// what the simulator set with what the monitor decoded, but the tables here are the simulator's
// own.
enum class Variant { Standard, Extended };

enum class AnswerMode { Full, OnChange };

enum class LoopState {
    Unknown = 0,
    Norm = 1,
    Fault = 2,
    Break = 3,
    ShortCircuit = 4,
    Attention = 5,
    Fire = 6,
    Triggered = 7,
    Blocked = 8,
    SwitchingOn = 9,
    Disabled = 10,
};

enum class LineState { Unknown = 0, Norm = 1, Fault = 2, Triggered = 3 };

enum class DeviceType {
    Unknown = 0,
    Floor = 1,
    Control = 2,
    FireAlarm = 3,
    Dispatch = 4,
    Keyboard = 5,
    Fire = 6,
    Technological = 7,
    Security = 8,
    Console = 9,
};

// Names used by the line commands, the scenario files and the `state` listing.
std::string name(Variant v);
std::string name(AnswerMode m);
std::string name(LoopState s);
std::string name(LineState s);
std::string name(DeviceType t);

std::optional<Variant> parseVariant(const std::string& text);
std::optional<AnswerMode> parseAnswerMode(const std::string& text);
std::optional<LoopState> parseLoopState(const std::string& text);
std::optional<LineState> parseLineState(const std::string& text);
std::optional<DeviceType> parseDeviceType(const std::string& text);

// Whether the variant's answer has bits for the state or type; an answer cannot carry the others.
bool canCarry(Variant v, LoopState s);
bool canCarry(Variant v, DeviceType t);

}  // namespace zorvel_sim
