#pragma once

// Whether the window can open: on Linux a display server, or a Qt platform chosen explicitly
// (QT_QPA_PLATFORM, such as offscreen). Without one Qt would abort the program.
bool hasDisplay();
