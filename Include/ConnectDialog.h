#pragma once

#include <QDialog>
#include <QString>

#include "PortLists.h"

class QWidget;

namespace Ui {
class ConnectDialog;
}

// Asks for the converter's port and the installation's protocol variant before the link is
// opened. It opens nothing itself: on acceptance the caller reads the choice.
class ConnectDialog : public QDialog {
    Q_OBJECT

public:
    ConnectDialog(bool newProtocol, QWidget* parent = nullptr,
                  PortLists ports = PortLists::system());
    ~ConnectDialog() override;

    // Empty when the list has no current port.
    QString portName() const;
    bool isNewProtocol() const;

private slots:
    void onUpdatePortList();

private:
    void fillPortList();
    void showConverterState();

    Ui::ConnectDialog* ui;
    PortLists ports;
};
