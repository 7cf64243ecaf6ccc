/*
 * Fills and shows an about window through a small wrapper that owns the form. All the labels start
 * empty, the setters put text into them, and exec hides whatever is still empty before running the
 * form modally. Call the setters before exec, as visibility is decided only there.
 */
#include "QAboutDialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QString>

#include "QAboutForm.h"
#include "ui_QAboutForm.h"

QAboutDialog::QAboutDialog(QWidget* parent) : aboutForm(new QAboutForm(parent)) {
    Ui::QAboutForm* ui = aboutForm->ui;
    // Texts left in the form's design are wiped, since exec would otherwise show them as if they
    // had been set.
    for (QLabel* label : {ui->lblCaption, ui->lblVersion, ui->lblDesc, ui->lblLicense,
                          ui->lblCopyright, ui->lblContacts, ui->lblThirdParties}) {
        label->clear();
    }
}

// The form lives exactly as long as this wrapper, which reaches its labels through the form's ui
// pointer.
QAboutDialog::~QAboutDialog() {
    delete aboutForm;
}

void QAboutDialog::setProgramName(const QString& text) {
    aboutForm->ui->lblCaption->setText(text);
}

// The bytes are decoded as UTF-8 and passed to the QString overload, as in the other pairs below.
// A null pointer gives an empty string, which hides the label.
void QAboutDialog::setProgramName(const char* utf8) {
    setProgramName(QString::fromUtf8(utf8));
}

void QAboutDialog::setVersion(const QString& text) {
    aboutForm->ui->lblVersion->setText(text);
}

void QAboutDialog::setVersion(const char* utf8) {
    setVersion(QString::fromUtf8(utf8));
}

void QAboutDialog::setDescription(const QString& text) {
    aboutForm->ui->lblDesc->setText(text);
}

void QAboutDialog::setDescription(const char* utf8) {
    setDescription(QString::fromUtf8(utf8));
}

void QAboutDialog::setCopyright(const QString& text) {
    aboutForm->ui->lblCopyright->setText(text);
}

void QAboutDialog::setCopyright(const char* utf8) {
    setCopyright(QString::fromUtf8(utf8));
}

void QAboutDialog::setLicense(const QString& text) {
    aboutForm->ui->lblLicense->setText(text);
}

void QAboutDialog::setLicense(const char* utf8) {
    setLicense(QString::fromUtf8(utf8));
}

void QAboutDialog::setContacts(const QString& text) {
    aboutForm->ui->lblContacts->setText(text);
}

void QAboutDialog::setContacts(const char* utf8) {
    setContacts(QString::fromUtf8(utf8));
}

void QAboutDialog::setThirdParties(const QString& text) {
    aboutForm->ui->lblThirdParties->setText(text);
}

void QAboutDialog::setThirdParties(const char* utf8) {
    setThirdParties(QString::fromUtf8(utf8));
}

// Visibility is worked out afresh on each call, so a text set or emptied between two showings
// takes effect. The form's result code is returned unchanged.
int QAboutDialog::exec() {
    Ui::QAboutForm* ui = aboutForm->ui;
    for (QLabel* label : {ui->lblCaption, ui->lblVersion, ui->lblDesc, ui->lblLicense,
                          ui->lblCopyright, ui->lblContacts}) {
        label->setVisible(!label->text().isEmpty());
    }
    // The third parties' label sits out of the loop because its whole group box is hidden, so that
    // no empty frame remains.
    ui->grpThirdParties->setVisible(!ui->lblThirdParties->text().isEmpty());
    return aboutForm->exec();
}
