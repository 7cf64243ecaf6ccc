/*
 * Turns the state of a form into one protocol command and hands it to the monitor. A click on send
 * builds a fresh command from the controls, so nothing is kept between clicks except the controls
 * themselves, and the toAll control picks which of the monitor's two send calls gets it. A click
 * on close puts the controls back to their starting state. The monitor pointer is borrowed: it may
 * be null and is not deleted here.
 */
#include "NewCommandDialog.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <array>

#include "kestrava/Kestrava.h"
#include "ui_NewCommandDialog.h"

NewCommandDialog::NewCommandDialog(kestrava::Kestrava* monitor, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui(new Ui::NewCommandDialog), monitor(monitor) {
    ui->setupUi(this);
    connect(ui->close, &QPushButton::clicked, this, &NewCommandDialog::resetAll);
    connect(ui->send, &QPushButton::clicked, this, &NewCommandDialog::onSendClicked);
}

NewCommandDialog::~NewCommandDialog() {
    delete ui;
}

zorvel_protocol::newp::Command NewCommandDialog::makeCommand() const {
    // The position in the array is the group number passed to setGroupCommand, so the order of the
    // entries matters.
    const std::array<const QCheckBox*, 8> groups = {ui->group0, ui->group1, ui->group2, ui->group3,
                                                    ui->group4, ui->group5, ui->group6, ui->group7};
    const std::array<const QCheckBox*, 8> outsOn = {ui->out1Enable, ui->out2Enable, ui->out3Enable,
                                                    ui->out4Enable, ui->out5Enable, ui->out6Enable,
                                                    ui->out7Enable, ui->out8Enable};
    const std::array<const QCheckBox*, 8> outsOff = {
        ui->out1Disable, ui->out2Disable, ui->out3Disable, ui->out4Disable,
        ui->out5Disable, ui->out6Disable, ui->out7Disable, ui->out8Disable};

    zorvel_protocol::newp::Command command;
    command.setAddress(static_cast<unsigned>(ui->address->value()));
    command.setReset(ui->reset->isChecked());
    command.setDisableAutomatic(ui->disableAutomatic->isChecked());
    for (unsigned i = 0; i < groups.size(); ++i) {
        command.setGroupCommand(i, groups[i]->isChecked());
    }
    command.setLoop1Enable(ui->loop1Enable->isChecked());
    command.setLoop1Disable(ui->loop1Disable->isChecked());
    command.setLoop2Enable(ui->loop2Enable->isChecked());
    command.setLoop2Disable(ui->loop2Disable->isChecked());
    // Outputs are numbered from 1 while the arrays start at 0: n = 1 reads out1Enable and
    // out1Disable at index 0, n = 8 reads index 7. The groups above count from 0 and need no such
    // shift.
    for (unsigned n = 1; n <= outsOn.size(); ++n) {
        command.setOutputEnable(n, outsOn[n - 1]->isChecked());
        command.setOutputDisable(n, outsOff[n - 1]->isChecked());
    }
    // This has to follow the last setter, since a field changed later would leave the checksum
    // stale.
    command.updateCrc();
    return command;
}

void NewCommandDialog::resetAll() {
    ui->address->setValue(0);
    // The search goes through nested widgets too, so a checkbox added to the form is cleared
    // without being listed here.
    for (QCheckBox* box : findChildren<QCheckBox*>()) {
        box->setChecked(false);
    }
}

// The facade copies the command and sends it from a thread of its own; the dialog keeps its
// controls so the same command can be sent again.
void NewCommandDialog::onSendClicked() {
    if (monitor == nullptr) {
        return;
    }
    const auto command = makeCommand();
    if (ui->toAll->isChecked()) {
        monitor->sendCommandToAll(command);
    } else {
        monitor->sendCommand(command);
    }
}
