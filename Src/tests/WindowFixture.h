#pragma once

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTableView>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AlarmSound.h"
#include "ConnectDialog.h"
#include "GuiTestSupport.h"
#include "LegendDialog.h"
#include "MainWindow.h"
#include "SimulatedInstallation.h"
#include "zorvel_sim/Simulator.h"

// The simulated installation with these devices, and the window a test opens on it: what every
// window test starts from. The window goes before the installation, whose port it may hold.
class WindowFixture {
public:
    explicit WindowFixture(const std::vector<std::string>& devices,
                           zorvel_sim::SimulatorOptions options = {})
        : sim(std::move(options)) {
        startInstallation(sim, devices);
    }
    virtual ~WindowFixture() {
        window.reset();
        sim.stop();
    }
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    // A window that finds the simulator's port as its only one, its sound on `sound` (without
    // one, the sound device), shown.
    void openWindow(std::unique_ptr<AlarmSoundOutput> sound = nullptr) {
        window = std::make_unique<MainWindow>(nullptr, onlyPort(sim.portPath()), std::move(sound));
        window->show();
    }

    QAction* action(const char* name) const { return window->findChild<QAction*>(name); }
    QString log() const { return window->findChild<QPlainTextEdit*>("logView")->toPlainText(); }
    QString label(const char* name) const { return window->findChild<QLabel*>(name)->text(); }
    QAbstractItemModel* alarms() const {
        return window->findChild<QTableView*>("alarmView")->model();
    }

    // Connects through the connect dialog, with the variant it offers or the one given.
    void connectToInstallation(std::optional<bool> extended = std::nullopt) {
        whenModal<ConnectDialog>([extended](ConnectDialog* dialog) {
            if (extended) {
                dialog->findChild<QComboBox*>("protocol")->setCurrentIndex(*extended ? 1 : 0);
            }
            dialog->accept();
        });
        action("connect")->trigger();
    }

    // Which of these actions are enabled, as a string of 0 and 1.
    QString enabledActions(const QStringList& names) const {
        QString bits;
        for (const QString& name : names) {
            bits += action(qPrintable(name))->isEnabled() ? '1' : '0';
        }
        return bits;
    }

    void unlockAdvancedMode() {
        auto* legend = window->findChild<LegendDialog*>();
        for (int key : LegendDialog::unlockSequence) {
            QTest::keyClick(legend, static_cast<Qt::Key>(key));
        }
    }

    zorvel_sim::Simulator sim;
    std::unique_ptr<MainWindow> window;
};
