/*
 * Loads Qt's own Russian texts into the caller's translator, trying qt_ru.qm in programDir before
 * qtbase_ru.qm in Qt's folder.
 */
#include "QtTranslation.h"

#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

bool loadQtTranslation(QTranslator& translator, const QString& programDir) {
    return translator.load(QStringLiteral("qt_ru.qm"), programDir) ||
           translator.load(QStringLiteral("qtbase_ru.qm"),
                           QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}
