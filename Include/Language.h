#pragma once

#include <QString>
#include <optional>

#include "journal/Render.h"

class QCoreApplication;
class QDateTime;
class QLocale;

// The window speaks Russian, its own language, or English. The language is chosen once at start
// and holds for the whole run: a widget made later speaks it as well as one made before.

// Russian for a Russian locale, English for any other.
journal::Language languageOfLocale(const QLocale& locale);

// The command line's choice first, then the operator's in the options dialog, then the locale.
journal::Language chooseLanguage(std::optional<journal::Language> commandLine,
                                 std::optional<journal::Language> saved, const QLocale& locale);

// The options dialog's choice, kept in the settings; none follows the locale.
std::optional<journal::Language> savedLanguage();
void saveLanguage(std::optional<journal::Language> language);

// Installs the catalogues of `language` into `app`: for Russian, Qt's own Russian texts
// (standard buttons, the file dialog) from programDir or the Qt installation; for English, the
// program's English catalogue, and a default locale that writes dates in English. Call before
// any window is made. False when a catalogue the language needs is missing.
bool installLanguage(QCoreApplication& app, journal::Language language, const QString& programDir);

// The language installed, Russian until installLanguage says otherwise.
journal::Language uiLanguage();

// A moment as the window shows it: Russian dd.MM.yyyy hh:mm:ss, English in the locale's own
// short date and its time with seconds.
QString stampText(const QDateTime& time);

// A moment to the minute, as a period's ends are given: Russian dd.MM.yyyy HH:mm, English the
// locale's short date and time. The format is also a QDateTimeEdit's display format.
QString minuteFormat();
QString minuteText(const QDateTime& time);
