/*
 * Shows the program's settings for editing and tells the caller which of them differ from what was
 * loaded. Each setter remembers its value and puts it into a control, each getter reads the
 * control back, and the matching Changed method compares the two. Call the setters before showing
 * the dialog, as they give the baseline for that comparison. Accepting does not move the baseline,
 * so the caller can still ask afterwards what to apply. Three of the settings have controls only
 * when the dialog is built with extraSettings.
 */
#include "OptionsDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "Language.h"
#include "journal/Render.h"
#include "ui_OptionsDialog.h"

namespace {

// The extra group goes last, just before the reports' group and the button box.
constexpr int extraGroupPosition = 4;

}  // namespace

OptionsDialog::OptionsDialog(QWidget* parent, bool extraSettings)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui(new Ui::OptionsDialog) {
    // This must run first: both helpers below insert their widgets into layouts and groups that it
    // creates.
    ui->setupUi(this);
    if (extraSettings) {
        createExtraSettings();
    }
    // Unlike the extra group, this is built every time, because setLanguageChoice and
    // languageChoice use the combo box without a null check.
    createLanguageChoice();
    connect(ui->pbCheckSound, &QPushButton::clicked, this, [this] {
        // The old message is cleared before the signal goes out. A directly connected slot may
        // call refuseSoundCheck while the signal is being emitted, and clearing afterwards would
        // wipe its text.
        ui->lbCheckSound->clear();
        emit soundCheckRequested();
    });
}

void OptionsDialog::refuseSoundCheck() {
    ui->lbCheckSound->setText(tr("Сначала квитируйте тревоги"));
}

// Children go before their parent: each deleted checkbox and the layout detach from extraGroup, so
// nothing is deleted twice. Deleting extraGroup first would destroy them along with it and leave
// these pointers dangling. Without the extra settings the pointers are null and the deletes do
// nothing.
OptionsDialog::~OptionsDialog() {
    delete ui;
    delete cbPrintAnswers;
    delete cbPrintCommands;
    delete cbQueryRepeat;
    delete extraLayout;
    delete extraGroup;
}

// The three pointers set here also act as the flag that the extra settings exist: the setters and
// getters of those settings test them for null.
void OptionsDialog::createExtraSettings() {
    extraGroup = new QGroupBox(tr("Дополнительные настройки"), this);
    extraLayout = new QVBoxLayout(extraGroup);
    cbPrintAnswers = new QCheckBox(tr("Выводить длинные ответы в виде байтов"), extraGroup);
    cbPrintCommands = new QCheckBox(tr("Выводить команды в виде байтов"), extraGroup);
    cbQueryRepeat = new QCheckBox(tr("Игнорировать однократное пропадание связи"), extraGroup);
    extraLayout->addWidget(cbPrintAnswers);
    extraLayout->addWidget(cbPrintCommands);
    extraLayout->addWidget(cbQueryRepeat);
    ui->verticalLayoutMain->insertWidget(extraGroupPosition, extraGroup);
}

void OptionsDialog::setFastQuery(bool b) {
    storedFastQuery = b;
    if (b) {
        // The other radio button is checked instead of unchecking this one, because Qt ignores
        // setChecked(false) on the checked button of an exclusive group.
        ui->rbFastQuery->setChecked(true);
    } else {
        ui->rbSlowQuery->setChecked(true);
    }
}

void OptionsDialog::setAutoResetAll(bool b) {
    storedAutoResetAll = b;
    ui->cbAutoResetAll->setChecked(b);
}

void OptionsDialog::setPrintAnswers(bool b) {
    // The value is remembered even when there is no checkbox, since printAnswers then returns it.
    storedPrintAnswers = b;
    if (cbPrintAnswers != nullptr) {
        cbPrintAnswers->setChecked(b);
    }
}

void OptionsDialog::setPrintCommands(bool b) {
    storedPrintCommands = b;
    if (cbPrintCommands != nullptr) {
        cbPrintCommands->setChecked(b);
    }
}

void OptionsDialog::setSmallView(bool b) {
    storedSmallView = b;
    ui->cbSmallView->setChecked(b);
}

void OptionsDialog::setQueryRepeat(bool b) {
    storedQueryRepeat = b;
    if (cbQueryRepeat != nullptr) {
        cbQueryRepeat->setChecked(b);
    }
}

bool OptionsDialog::fastQuery() const {
    return ui->rbFastQuery->isChecked();
}

bool OptionsDialog::autoResetAll() const {
    return ui->cbAutoResetAll->isChecked();
}

bool OptionsDialog::smallView() const {
    return ui->cbSmallView->isChecked();
}

// Without the extra group the operator could not touch these settings, so they report the value
// they were loaded with and never count as changed.
bool OptionsDialog::printAnswers() const {
    return cbPrintAnswers != nullptr ? cbPrintAnswers->isChecked() : storedPrintAnswers;
}

bool OptionsDialog::printCommands() const {
    return cbPrintCommands != nullptr ? cbPrintCommands->isChecked() : storedPrintCommands;
}

bool OptionsDialog::queryRepeat() const {
    return cbQueryRepeat != nullptr ? cbQueryRepeat->isChecked() : storedQueryRepeat;
}

// True only while the choice differs from the loaded one: switching to slow and back to fast gives
// false again.
bool OptionsDialog::isFastQueryChanged() const {
    return storedFastQuery != fastQuery();
}

bool OptionsDialog::isAutoResetAllChanged() const {
    return storedAutoResetAll != autoResetAll();
}

bool OptionsDialog::isPrintAnswersChanged() const {
    return storedPrintAnswers != printAnswers();
}

bool OptionsDialog::isPrintCommandsChanged() const {
    return storedPrintCommands != printCommands();
}

bool OptionsDialog::isSmallViewChanged() const {
    return storedSmallView != smallView();
}

bool OptionsDialog::isQueryRepeatChanged() const {
    return storedQueryRepeat != queryRepeat();
}

void OptionsDialog::setMuteSound(bool b) {
    storedMuteSound = b;
    ui->cbMuteSound->setChecked(b);
}

bool OptionsDialog::muteSound() const {
    return ui->cbMuteSound->isChecked();
}

bool OptionsDialog::isMuteSoundChanged() const {
    return storedMuteSound != muteSound();
}

void OptionsDialog::setConnectAtStart(bool b) {
    storedConnectAtStart = b;
    ui->cbConnectAtStart->setChecked(b);
}

bool OptionsDialog::connectAtStart() const {
    return ui->cbConnectAtStart->isChecked();
}

bool OptionsDialog::isConnectAtStartChanged() const {
    return storedConnectAtStart != connectAtStart();
}

void OptionsDialog::setStartInTray(bool b) {
    storedStartInTray = b;
    ui->cbStartInTray->setChecked(b);
}

bool OptionsDialog::startInTray() const {
    return ui->cbStartInTray->isChecked();
}

bool OptionsDialog::isStartInTrayChanged() const {
    return storedStartInTray != startInTray();
}

void OptionsDialog::setReconnect(bool b) {
    storedReconnect = b;
    ui->cbReconnect->setChecked(b);
}

bool OptionsDialog::reconnect() const {
    return ui->cbReconnect->isChecked();
}

bool OptionsDialog::isReconnectChanged() const {
    return storedReconnect != reconnect();
}

// The whole structure is kept as the baseline for isReportsChanged, next to the texts shown in the
// fields. Strings pass through UTF-8 in both directions, so non-Latin paths survive the round
// trip.
void OptionsDialog::setReports(const ReportSettings& settings) {
    storedReports = settings;
    ui->leMqttUrl->setText(QString::fromStdString(settings.mqtt.url));
    ui->leMqttSite->setText(QString::fromStdString(settings.mqtt.site));
    ui->leMqttUser->setText(QString::fromStdString(settings.mqtt.user));
    ui->leMqttPasswordFile->setText(QString::fromStdString(settings.mqtt.passwordFile));
    ui->leMqttCaFile->setText(QString::fromStdString(settings.mqtt.caFile));
    ui->cbMqttCommands->setChecked(settings.mqtt.commands);
    ui->leAlertProgram->setText(QString::fromStdString(settings.alertProgram));
    ui->sbAlertTimeout->setValue(settings.alertTimeoutSeconds);
}

// Builds the settings from the fields as they are now, without checking them; accept does the
// checking. Spaces around the addresses, paths and site are dropped, as they easily come along
// with pasted text.
ReportSettings OptionsDialog::reports() const {
    ReportSettings settings;
    settings.mqtt.url = ui->leMqttUrl->text().trimmed().toStdString();
    settings.mqtt.site = ui->leMqttSite->text().trimmed().toStdString();
    // The user name is taken exactly as typed, so a trailing space stays part of it and counts as
    // a change.
    settings.mqtt.user = ui->leMqttUser->text().toStdString();
    settings.mqtt.passwordFile = ui->leMqttPasswordFile->text().trimmed().toStdString();
    settings.mqtt.caFile = ui->leMqttCaFile->text().trimmed().toStdString();
    settings.mqtt.commands = ui->cbMqttCommands->isChecked();
    settings.alertProgram = ui->leAlertProgram->text().trimmed().toStdString();
    settings.alertTimeoutSeconds = ui->sbAlertTimeout->value();
    return settings;
}

// Overrides the dialog's own accept to keep the window open while edited report settings have a
// problem. The problem is shown in the window's language, or as the raw reason if it cannot be
// rendered.
void OptionsDialog::accept() {
    const ReportSettings settings = reports();
    // Settings saved earlier are not held against other changes: a password file on a drive
    // that is away today must not keep the operator from muting the sound.
    if (isReportsChanged()) {
        if (std::optional<std::string> problem = settings.problem()) {
            const std::string text =
                journal::renderReason(*problem, uiLanguage()).value_or(*problem);
            ui->lbReportsProblem->setText(QString::fromStdString(text));
            ui->lbReportsProblem->setVisible(true);
            // Returning without QDialog::accept leaves the dialog open with the operator's input
            // intact.
            return;
        }
    }
    // A message from an earlier refused attempt is removed, so it does not show if the dialog is
    // opened again.
    ui->lbReportsProblem->clear();
    ui->lbReportsProblem->setVisible(false);
    QDialog::accept();
}

// Compares against the trimmed fields: with "a" loaded as the site, typing "a " is no change.
bool OptionsDialog::isReportsChanged() const {
    return !(storedReports == reports());
}
