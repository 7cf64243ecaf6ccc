/*
 * Lets the user edit the connection settings of the central console, or drop the connection. The
 * caller fills the fields with setSettings and, once the dialog is accepted, reads the chosen
 * outcome and settings().
 */
#include "CentralDialog.h"

#include <QPushButton>

#include "Language.h"
#include "journal/Render.h"
#include "ui_CentralDialog.h"

CentralDialog::CentralDialog(QWidget* parent) : QDialog(parent), ui(new Ui::CentralDialog) {
    ui->setupUi(this);
    ui->lbProblem->setVisible(false);
    connect(ui->btnDisconnect, &QPushButton::clicked, this, &CentralDialog::onDisconnect);
    // Stays hidden until setSettings brings a non-empty URL, as there is nothing to disconnect
    // before.
    ui->btnDisconnect->setVisible(false);
}

CentralDialog::~CentralDialog() {
    delete ui;
}

void CentralDialog::setSettings(const CentralSettings& settings) {
    ui->leUrl->setText(QString::fromStdString(settings.url));
    ui->leUser->setText(QString::fromStdString(settings.user));
    ui->lePasswordFile->setText(QString::fromStdString(settings.passwordFile));
    ui->leCaFile->setText(QString::fromStdString(settings.caFile));
    ui->btnDisconnect->setVisible(!settings.url.empty());
}

CentralSettings CentralDialog::settings() const {
    CentralSettings settings;
    settings.url = ui->leUrl->text().trimmed().toStdString();
    // The user name is the one field taken untrimmed, so its blanks count.
    settings.user = ui->leUser->text().toStdString();
    settings.passwordFile = ui->lePasswordFile->text().trimmed().toStdString();
    settings.caFile = ui->leCaFile->text().trimmed().toStdString();
    return settings;
}

void CentralDialog::accept() {
    // An empty URL would quietly turn the console off: that is what "Отключить" is for.
    const CentralSettings wanted = settings();
    std::optional<std::string> problem = wanted.problem();
    if (problem) {
        // A reason that cannot be rendered in the window's language is shown as it came.
        const std::string text = journal::renderReason(*problem, uiLanguage()).value_or(*problem);
        ui->lbProblem->setText(QString::fromStdString(text));
        ui->lbProblem->setVisible(true);
        return;
    }
    ui->lbProblem->clear();
    ui->lbProblem->setVisible(false);
    chosen = Saved;
    QDialog::accept();
}

void CentralDialog::onDisconnect() {
    // Calls the base accept, which skips the validation above; the caller tells the outcomes apart
    // by chosen.
    chosen = Disconnected;
    QDialog::accept();
}
