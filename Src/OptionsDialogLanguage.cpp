// The options dialog's choice of the interface language.

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "OptionsDialog.h"
#include "ui_OptionsDialog.h"

namespace {

// The combo box's items, in this order; the first follows the locale.
enum Item { Locale, Russian, English };

}  // namespace

void OptionsDialog::createLanguageChoice() {
    // A row of the appearance group: the language is how the window looks to the operator.
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(tr("Язык интерфейса:"), ui->groupBox_3);
    languageBox = new QComboBox(ui->groupBox_3);
    languageBox->setObjectName(QStringLiteral("languageBox"));
    languageBox->addItem(tr("Как в системе"));
    languageBox->addItem(tr("Русский"));
    languageBox->addItem(tr("Английский"));
    label->setBuddy(languageBox);
    row->addWidget(label);
    row->addWidget(languageBox, 1);
    auto* note = new QLabel(tr("Язык сменится при следующем запуске программы."), ui->groupBox_3);
    note->setObjectName(QStringLiteral("languageNote"));
    note->setWordWrap(true);
    ui->verticalLayout_4->addLayout(row);
    ui->verticalLayout_4->addWidget(note);
}

void OptionsDialog::setLanguageChoice(std::optional<journal::Language> language) {
    storedLanguage = language;
    languageBox->setCurrentIndex(!language                                 ? Locale
                                 : *language == journal::Language::Russian ? Russian
                                                                           : English);
}

std::optional<journal::Language> OptionsDialog::languageChoice() const {
    switch (languageBox->currentIndex()) {
        case Russian:
            return journal::Language::Russian;
        case English:
            return journal::Language::English;
        default:
            return std::nullopt;
    }
}

bool OptionsDialog::isLanguageChoiceChanged() const {
    return storedLanguage != languageChoice();
}
