#pragma once

#include <QDialog>

#include "CentralSettings.h"

namespace Ui {
class CentralDialog;
}

// "Центральный пульт…": the broker the central console watches. Saving is refused, with what
// to change shown in the dialog, while the settings would not connect. "Отключить центральный
// пульт" ends the console: the window becomes a site monitor again.
class CentralDialog : public QDialog {
    Q_OBJECT

public:
    enum Outcome { Kept, Saved, Disconnected };

    explicit CentralDialog(QWidget* parent = nullptr);
    ~CentralDialog() override;

    // What is stored now; "Отключить" is offered only while a console is set.
    void setSettings(const CentralSettings& settings);
    CentralSettings settings() const;
    // After exec(): what the operator chose.
    Outcome outcome() const { return chosen; }

public slots:
    void accept() override;

private slots:
    void onDisconnect();

private:
    Ui::CentralDialog* ui;
    Outcome chosen = Kept;
};
