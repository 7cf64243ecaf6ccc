#pragma once

#include <QDialog>

#include "zorvel_protocol/oldp/Command.h"

class QWidget;

namespace kestrava {
class Kestrava;
}

namespace Ui {
class OldCommandDialog;
}

// Composes one command of the standard protocol and sends it to one device or to all. Modeless:
// polling and the main window stay usable while it is open.
class OldCommandDialog : public QDialog {
    Q_OBJECT

public:
    // The facade is not owned and must outlive the dialog; without one nothing is sent.
    OldCommandDialog(kestrava::Kestrava* monitor, QWidget* parent = nullptr);
    ~OldCommandDialog() override;

    // The frame the controls describe, check sum included.
    zorvel_protocol::oldp::Command makeCommand() const;

public slots:
    void resetAll();
    void onSendClicked();

private:
    Ui::OldCommandDialog* ui;
    kestrava::Kestrava* monitor;
};
