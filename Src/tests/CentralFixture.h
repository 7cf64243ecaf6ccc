#pragma once

#include <signal.h>

#include <QAbstractItemModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "AlarmSound.h"
#include "BrokerSupport.h"
#include "CentralWindow.h"
#include "CliProcess.h"
#include "GuiTestSupport.h"
#include "SimulatedInstallation.h"
#include "SystemStateView.h"
#include "zorvel_sim/Simulator.h"

// A site as the console meets it: the real kestrava-cli watching a simulated installation and
// publishing it as `name` on the broker. Its output is read between turns of the event loop,
// so that it never waits on a full pipe.
class PublishedSite {
public:
    PublishedSite(const QTemporaryDir& dir, const std::string& name, int brokerPort,
                  const std::vector<std::string>& devices, bool commands)
        : sim(simulatorOptions(dir, name)) {
        startInstallation(sim, devices);
        std::vector<std::string> arguments = {
            "--port",    sim.portPath(),
            "--journal", dir.filePath(QString::fromStdString(name + ".sqlite")).toStdString(),
            "--mqtt",    "mqtt://127.0.0.1:" + std::to_string(brokerPort),
            "--site",    name};
        if (commands) {
            arguments.push_back("--mqtt-commands");
        }
        cli = std::make_unique<kestrava_cli::testing::CliProcess>(
            arguments, std::vector<std::string>{
                           "XDG_DATA_HOME=" +
                           dir.filePath(QString::fromStdString(name + "-data")).toStdString()});
        QObject::connect(&drain, &QTimer::timeout, [this] {
            cli->waitForOutput([](const std::vector<std::string>&) { return false; },
                               std::chrono::milliseconds(1));
        });
        drain.start(50);
    }
    ~PublishedSite() {
        drain.stop();
        cli->signal(SIGTERM);
        cli->wait(std::chrono::seconds(30));
        cli.reset();
        sim.stop();
    }
    PublishedSite(const PublishedSite&) = delete;
    PublishedSite& operator=(const PublishedSite&) = delete;

    zorvel_sim::Simulator sim;
    std::unique_ptr<kestrava_cli::testing::CliProcess> cli;

private:
    static zorvel_sim::SimulatorOptions simulatorOptions(const QTemporaryDir& dir,
                                                         const std::string& name) {
        zorvel_sim::SimulatorOptions options;
        options.linkPath = dir.filePath(QString::fromStdString(name + "-converter")).toStdString();
        return options;
    }
    QTimer drain;
};

// Remembers what the console asked to sound; nothing is heard.
class RecordingSound : public AlarmSoundOutput {
public:
    explicit RecordingSound(std::vector<alarms::AlarmClass>& played) : played(played) {}
    bool play(alarms::AlarmClass c) override {
        played.push_back(c);
        return true;
    }
    void stop() override { played.push_back(alarms::AlarmClass::None); }

private:
    std::vector<alarms::AlarmClass>& played;
};

// The texts of one column of a view's model, row by row, as shown.
inline QStringList columnTexts(const QAbstractItemModel* model, int column) {
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row) {
        texts << model->index(row, column).data().toString();
    }
    return texts;
}

// Whether any cell of the grid is painted with `brush`.
inline bool gridHas(const QTableWidget* grid, const QBrush& brush) {
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < grid->columnCount(); ++column) {
            const QTableWidgetItem* item = grid->item(row, column);
            if (item != nullptr && item->background() == brush) {
                return true;
            }
        }
    }
    return false;
}
