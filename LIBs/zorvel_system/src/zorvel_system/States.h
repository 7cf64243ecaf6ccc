#pragma once

namespace zorvel_system {

// The codes cross every interface as plain ints (listener callbacks, grid slots); the
// enumerations only name them. Scoped, because enumerator names repeat between them.
enum class LoopState {
    Unknown = 0,
    Norm,
    Fault,
    Break,
    ShortCircuit,
    Attention,
    Fire,
    Triggered,
    Blocked,
    SwitchingOn,
    Disabled,
};

enum class LineState {
    Unknown = 0,
    Norm,
    Fault,
    Triggered,
};

enum class DeviceTypeCode {
    Unknown = 0,
    Floor,
    Control,
    FireAlarm,
    Dispatch,
    Keyboard,
    Fire,
    Technological,
    Security,
    Console,
};

}  // namespace zorvel_system
