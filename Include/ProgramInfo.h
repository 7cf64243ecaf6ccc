#pragma once

#include "KestravaVersion.h"

// The program's name and version as the window title and the About box show them.
namespace ProgramInfo {

inline constexpr char title[] = "Монитор системы «Зорвел»";
inline constexpr const char* version = kestravaVersion;

}  // namespace ProgramInfo
