#include "OpenFailureText.h"

#include "Language.h"
#include "journal/Render.h"
#include "zorvel_system/Reason.h"

QString openFailureText(const rs485::OpenFailure& failure, bool inWindowLanguage) {
    // The words are the journal's table of reasons, so that the dialog, the status bar and the
    // journal's row say the same in each language.
    const std::string reason = zorvel_system::reason::fromOpenFailure(failure);
    const journal::Language language = inWindowLanguage ? uiLanguage() : journal::Language::Russian;
    return QString::fromStdString(journal::renderReason(reason, language).value_or(reason));
}
