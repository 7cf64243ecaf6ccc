/*
 * Builds a command of the oldp protocol from a form and passes it to the monitor, for one address
 * or for all. The form is read anew on each send, and its checkboxes and address are reset when
 * close is clicked. The monitor is borrowed and may be null, in which case send does nothing.
 */
#include "OldCommandDialog.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>

#include "kestrava/Kestrava.h"
#include "ui_OldCommandDialog.h"

OldCommandDialog::OldCommandDialog(kestrava::Kestrava* monitor, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui(new Ui::OldCommandDialog), monitor(monitor) {
    ui->setupUi(this);
    connect(ui->close, &QPushButton::clicked, this, &OldCommandDialog::resetAll);
    connect(ui->send, &QPushButton::clicked, this, &OldCommandDialog::onSendClicked);
}

OldCommandDialog::~OldCommandDialog() {
    delete ui;
}

zorvel_protocol::oldp::Command OldCommandDialog::makeCommand() const {
    zorvel_protocol::oldp::Command command;
    command.setAddress(static_cast<unsigned>(ui->address->value()));
    command.setReset(ui->reset->isChecked());
    command.setFire(ui->fire->isChecked());
    // The equipment flag comes from the checkbox named commandA; the two names do not match by
    // sight.
    command.setEnableEquipment(ui->commandA->isChecked());
    command.setEnableOutputs(ui->enableOutputs->isChecked());
    // The checksum is updated once all five fields are in place.
    command.updateCrc();
    return command;
}

void OldCommandDialog::resetAll() {
    ui->address->setValue(0);
    for (QCheckBox* box : findChildren<QCheckBox*>()) {
        box->setChecked(false);
    }
}

// The facade copies the command and sends it from a thread of its own; the dialog keeps its
// controls so the same command can be sent again.
void OldCommandDialog::onSendClicked() {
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
