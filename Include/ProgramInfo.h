#pragma once

// The program's name and version as the window title and the About box show them.
namespace ProgramInfo {

inline constexpr char title[] = "Монитор системы «Зорвел»";
inline constexpr char version[] = "2.0.6.1107";

}  // namespace ProgramInfo
