/*
 * Chooses, stores and installs the interface language, and formats dates to match it.
 * chooseLanguage prefers the command line, then the saved setting, then the locale.
 * installLanguage records the result in one variable, which uiLanguage and the date functions
 * read, so it has to run before any text or date is made. Until then the language is Russian.
 */
#include "Language.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include "QtTranslation.h"

namespace {

journal::Language installed = journal::Language::Russian;

const QString kLanguageKey = QStringLiteral("language");

// QSettings can be neither copied nor moved; returning it works because the temporary is built
// directly in the caller.
QSettings openSettings() {
    return QSettings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
}

// The locale's time with seconds and without the zone, which a log line has no room for.
QString timeFormatWithSeconds(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

}  // namespace

journal::Language languageOfLocale(const QLocale& locale) {
    return locale.language() == QLocale::Russian ? journal::Language::Russian
                                                 : journal::Language::English;
}

journal::Language chooseLanguage(std::optional<journal::Language> commandLine,
                                 std::optional<journal::Language> saved, const QLocale& locale) {
    if (commandLine) {
        return *commandLine;
    }
    if (saved) {
        return *saved;
    }
    return languageOfLocale(locale);
}

std::optional<journal::Language> savedLanguage() {
    return journal::languageNamed(openSettings().value(kLanguageKey).toString().toStdString());
}

// No language removes the key, so that the setting no longer outranks the locale.
void saveLanguage(std::optional<journal::Language> language) {
    QSettings settings = openSettings();
    if (language) {
        settings.setValue(kLanguageKey, QString::fromLatin1(journal::languageName(*language)));
    } else {
        settings.remove(kLanguageKey);
    }
}

bool installLanguage(QCoreApplication& app, journal::Language language, const QString& programDir) {
    // Set even if loading fails below, so dates follow the chosen language although false is
    // returned.
    installed = language;
    auto* translator = new QTranslator(&app);
    bool loaded = false;
    if (language == journal::Language::Russian) {
        loaded = loadQtTranslation(*translator, programDir);
    } else {
        // Qt's own texts are English already. Dates follow the user's locale where it is an
        // English one, and plain English elsewhere.
        loaded = translator->load(QStringLiteral(":/i18n/kestrava_en.qm"));
        const QLocale system = QLocale::system();
        // The QLocale objects made without arguments in the date functions take this default.
        QLocale::setDefault(system.language() == QLocale::English ? system
                                                                  : QLocale(QLocale::English));
    }
    if (loaded) {
        // Qt keeps only the pointer, so the translator must live on; app owns it as its parent.
        app.installTranslator(translator);
    } else {
        delete translator;
    }
    return loaded;
}

journal::Language uiLanguage() {
    return installed;
}

QString stampText(const QDateTime& time) {
    if (installed == journal::Language::Russian) {
        return time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
    const QLocale locale;
    return locale.toString(time.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(time.time(), timeFormatWithSeconds(locale));
}

// Serves both the date editors and minuteText, which keeps the report's period written as in the
// window.
QString minuteFormat() {
    if (installed == journal::Language::Russian) {
        return QStringLiteral("dd.MM.yyyy HH:mm");
    }
    const QLocale locale;
    return locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.timeFormat(QLocale::ShortFormat);
}

QString minuteText(const QDateTime& time) {
    return QLocale().toString(time, minuteFormat());
}
