#include "WindowJournal.h"

#include <QStandardPaths>

QString WindowJournal::defaultFolder() {
    // Spelled out rather than taken from AppDataLocation, which follows the application's name:
    // a test program or a renamed binary must not journal somewhere else.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Brennor/Kestrava");
}

QString WindowJournal::defaultPath() {
    return defaultFolder() + QStringLiteral("/journal.sqlite");
}
