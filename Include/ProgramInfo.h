#pragma once

#include <QtGlobal>

#include "KestravaVersion.h"

// The program's name and version as the window title and the About box show them.
namespace ProgramInfo {

// In the program's language through QCoreApplication::translate("ProgramInfo", title).
inline constexpr char title[] = QT_TRANSLATE_NOOP("ProgramInfo", "Монитор системы «Зорвел»");
inline constexpr const char* version = kestravaVersion;

}  // namespace ProgramInfo
