/*
 * A dialog laid out by its generated form, which it owns.
 */
#include "QAboutForm.h"

#include "ui_QAboutForm.h"

QAboutForm::QAboutForm(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui(new Ui::QAboutForm) {
    ui->setupUi(this);
}

QAboutForm::~QAboutForm() {
    delete ui;
}
