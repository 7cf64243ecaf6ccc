#pragma once

#include <QString>

// Where the window keeps its journal: the session journals there, the history reads it.
class WindowJournal {
public:
    // The window's data folder (Brennor/Kestrava under the user's data location, as Qt's
    // AppDataLocation of this program) and the journal in it, which the headless monitor also
    // takes by default.
    static QString defaultFolder();
    static QString defaultPath();
};
