/*
 * Turns system events and journal entries into display text in the interface language. In Russian,
 * entryLine returns the line stored in the entry; in English it renders the message anew under a
 * stamp from Language. eventLine joins that English path by first building an entry from the
 * event.
 */
#include "EventText.h"

#include <QDateTime>

#include "Language.h"
#include "journal/JournalListener.h"
#include "journal/Render.h"
#include "zorvel_system/SystemEvent.h"

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

}  // namespace

QString eventLine(const char* kind, const zorvel_system::SystemEvent& event) {
    if (uiLanguage() == journal::Language::Russian) {
        return fromUtf8(event.toString());
    }
    // The event's own second: the line must not depend on when the window got it.
    const std::int64_t ms = static_cast<std::int64_t>(event.time()) * 1000;
    return entryLine(journal::entryFor(kind, event, ms));
}

QString entryLine(const journal::Entry& entry) {
    if (uiLanguage() == journal::Language::Russian) {
        return fromUtf8(entry.line);
    }
    // Cut to the whole second: 5999 ms becomes 5000.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(entry.timeMs - entry.timeMs % 1000);
    return QLatin1Char('[') + stampText(time) + QStringLiteral("] ") +
           fromUtf8(journal::renderMessage(entry, journal::Language::English));
}

QString entryMessage(const journal::Entry& entry) {
    return fromUtf8(journal::renderMessage(entry, uiLanguage()));
}

QString entryText(const journal::Entry& entry) {
    return fromUtf8(journal::renderText(entry, uiLanguage()));
}
