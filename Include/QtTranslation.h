#pragma once

class QString;
class QTranslator;

// Loads the Russian catalogue of Qt's own texts (standard buttons, the file dialog): qt_ru.qm
// in programDir, as the program is shipped, or else the catalogue of the Qt installation that
// the program runs with. False when neither is there.
bool loadQtTranslation(QTranslator& translator, const QString& programDir);
