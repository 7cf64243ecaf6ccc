/*
 * Lets the user choose a serial port and one of two protocols, and tells whether a USB-RS485
 * converter is plugged in. The port names come from callables supplied by the caller. Opening and
 * refreshing both fill the list first and look for the converter second, because that second step
 * selects an entry that must already be in the list.
 */
#include "ConnectDialog.h"

#include <QPushButton>
#include <string>
#include <utility>
#include <vector>

#include "ui_ConnectDialog.h"

namespace {

QString fromPortName(const std::string& name) {
    return QString::fromUtf8(name.data(), static_cast<int>(name.size()));
}

}  // namespace

ConnectDialog::ConnectDialog(bool newProtocol, QWidget* parent, PortLists ports)
    : QDialog(parent, Qt::WindowCloseButtonHint),
      ui(new Ui::ConnectDialog),
      ports(std::move(ports)) {
    ui->setupUi(this);
    if (newProtocol) {
        ui->protocol->setCurrentIndex(1);
    }
    connect(ui->updatePortList, &QPushButton::clicked, this, &ConnectDialog::onUpdatePortList);
    fillPortList();
    showConverterState();
}

ConnectDialog::~ConnectDialog() {
    delete ui;
}

QString ConnectDialog::portName() const {
    return ui->portName->currentIndex() < 0 ? QString() : ui->portName->currentText();
}

bool ConnectDialog::isNewProtocol() const {
    return ui->protocol->currentIndex() == 1;
}

void ConnectDialog::onUpdatePortList() {
    fillPortList();
    showConverterState();
}

void ConnectDialog::fillPortList() {
    // An unset callable counts as an empty list.
    const std::vector<std::string> names =
        ports.serialPorts ? ports.serialPorts() : std::vector<std::string>();
    QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok);
    ui->portName->clear();
    if (names.empty()) {
        // OK stays off until a later refresh finds a port.
        ok->setEnabled(false);
        return;
    }
    for (const std::string& name : names) {
        ui->portName->addItem(fromPortName(name));
    }
    ok->setEnabled(true);
}

void ConnectDialog::showConverterState() {
    const std::vector<std::string> converters =
        ports.converterPorts ? ports.converterPorts() : std::vector<std::string>();
    if (converters.empty()) {
        ui->message->setText(tr("Преобразователь USB-RS485 не обнаружен."));
        return;
    }
    const QString port = fromPortName(converters.front());
    ui->message->setText(tr("Преобразователь USB-RS485 подключён к порту ") + port + ".");
    // Only the first converter is preselected. If its port is not in the list, findText gives -1,
    // which clears the selection, and portName() then returns an empty string.
    ui->portName->setCurrentIndex(
        ui->portName->findText(port, Qt::MatchExactly | Qt::MatchCaseSensitive));
}
