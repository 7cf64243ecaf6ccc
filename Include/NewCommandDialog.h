#pragma once

#include <QDialog>

#include "zorvel_protocol/newp/Command.h"

class QWidget;

namespace kestrava {
class Kestrava;
}

namespace Ui {
class NewCommandDialog;
}

// Composes one command of the extended protocol and sends it to one device or to all. Modeless:
// polling and the main window stay usable while it is open.
class NewCommandDialog : public QDialog {
    Q_OBJECT

public:
    // The facade is not owned and must outlive the dialog; without one nothing is sent.
    NewCommandDialog(kestrava::Kestrava* monitor, QWidget* parent = nullptr);
    ~NewCommandDialog() override;

    // The frame the controls describe, check sum included.
    zorvel_protocol::newp::Command makeCommand() const;

public slots:
    void resetAll();
    void onSendClicked();

private:
    Ui::NewCommandDialog* ui;
    kestrava::Kestrava* monitor;
};
