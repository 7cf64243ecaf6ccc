// How long a fire takes from the installation to the operator's eyes: from the simulated device
// reporting a loop on fire to its grid cell turning to the fire colour, and to the log line
// appearing, through the whole chain of polling, decoding and the listener bridge; and to the
// start of the fire sound, through the journal and the list of active alarms. The sound goes to
// a recording output, so the figure is the window's own, not the audio device's.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidgetItem>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "AlarmSound.h"
#include "ConnectDialog.h"
#include "MainWindow.h"
#include "StateBrushes.h"
#include "SystemStateView.h"
#include "command_line/CommandLine.h"
#include "zorvel_sim/Simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAddress = 2;
constexpr int kTrialTimeoutMs = 10000;

// Tells when the fire sound is started.
class RecordingOutput : public AlarmSoundOutput {
public:
    explicit RecordingOutput(std::function<void()> fireStarted)
        : fireStarted(std::move(fireStarted)) {}

    bool play(alarms::AlarmClass c) override {
        if (c == alarms::AlarmClass::Fire) {
            fireStarted();
        }
        return true;
    }
    void stop() override {}

private:
    std::function<void()> fireStarted;
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void printFigures(const char* what, const std::vector<double>& ms) {
    if (ms.empty()) {
        std::printf("%s: no trials\n", what);
        return;
    }
    std::printf("%-28s min %7.1f ms   p50 %7.1f ms   p99 %7.1f ms   max %7.1f ms   (%zu trials)\n",
                what, *std::min_element(ms.begin(), ms.end()), percentile(ms, 0.5),
                percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int trials = 200;
    int devices = 5;
    command_line::CommandLine line(
        "kestrava_alarm_latency",
        "How long a fire takes from the simulated installation to the grid cell, the log line\n"
        "and the start of the fire sound of the operator's window.",
        2);
    line.app()
        .add_option("--trials", trials, "fires measured (200)")
        ->type_name("N")
        ->check(command_line::number([](double n) { return n > 0; }, "a number above 0"));
    line.app()
        .add_option("--devices", devices, "devices on the bus (5)")
        ->type_name("3..120")
        ->check(command_line::number([](double n) { return n > kAddress && n <= 120; },
                                     "a number from " + std::to_string(kAddress + 1) + " to 120"));
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());

    zorvel_sim::Simulator sim;
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "the simulator did not start: %s\n", error.c_str());
        return 1;
    }
    for (int a = 1; a <= devices; ++a) {
        sim.execute("add " + std::to_string(a));
    }
    std::vector<double> toSound;
    bool fire = false;
    bool soundSeen = false;
    Clock::time_point raised;
    std::function<void()> check;
    const std::string port = sim.portPath();
    auto window = std::make_unique<MainWindow>(
        nullptr,
        PortLists{[port] { return std::vector<std::string>{port}; },
                  [port] { return std::vector<std::string>{port}; }},
        std::make_unique<RecordingOutput>([&] {
            if (fire && !soundSeen) {
                soundSeen = true;
                toSound.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - raised).count());
                QTimer::singleShot(0, [&check] { check(); });
            }
        }));
    auto* acknowledge = window->findChild<QAction*>(QStringLiteral("acknowledge"));
    window->show();
    auto* log = window->findChild<QPlainTextEdit*>(QStringLiteral("logView"));
    auto* grid = window->findChild<SystemStateView*>(QStringLiteral("systemStateView"));
    const QString fireLine = QStringLiteral("адрес %1: Шлейф 1 - пожар").arg(kAddress);
    const QString foundLine = QStringLiteral("адрес %1: Обнаружен прибор").arg(devices);

    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<ConnectDialog*>(QApplication::activeModalWidget())) {
            dialog->findChild<QComboBox*>(QStringLiteral("protocol"))->setCurrentIndex(0);
            dialog->accept();
        }
    });
    window->findChild<QAction*>(QStringLiteral("connect"))->trigger();

    std::vector<double> toCell;
    std::vector<double> toLine;
    int trial = 0;
    int missed = 0;
    bool cellSeen = false;
    bool lineSeen = false;
    bool started = false;
    // Several deliveries may meet the condition before the next step has run.
    bool waiting = true;
    int firstNewBlock = 0;

    std::mt19937 random(20261215);
    auto cellIs = [grid](const QBrush& brush) {
        QTableWidgetItem* cell = grid->item((kAddress / 32) * 9 + 1, kAddress % 32 + 1);
        return cell != nullptr && cell->background() == brush;
    };
    auto nextStep = [&] {
        waiting = true;
        if (fire) {
            // Acknowledged and back to norm before the next fire, which then sounds anew; not
            // timed.
            fire = false;
            acknowledge->trigger();
            sim.execute("set " + std::to_string(kAddress) + " loop1=norm");
            return;
        }
        if (trial == trials) {
            app.quit();
            return;
        }
        ++trial;
        fire = true;
        cellSeen = false;
        lineSeen = false;
        soundSeen = false;
        // The line of the previous change may still be on its way; only lines after it count.
        firstNewBlock = log->blockCount();
        raised = Clock::now();
        sim.execute("set " + std::to_string(kAddress) + " loop1=fire");
    };
    auto elapsedMs = [&raised] {
        return std::chrono::duration<double, std::milli>(Clock::now() - raised).count();
    };
    // The moments are taken in the slots that the bridge's delivery sets off, so the waiting
    // costs no polling of the widgets.
    check = [&] {
        if (!waiting) {
            return;
        }
        if (!started) {
            if (log->toPlainText().contains(foundLine)) {
                started = true;
                waiting = false;
                QTimer::singleShot(0, nextStep);
            }
            return;
        }
        if (fire) {
            if (!cellSeen && cellIs(StateBrushes::loopFire)) {
                cellSeen = true;
                toCell.push_back(elapsedMs());
            }
            if (!lineSeen) {
                for (QTextBlock b = log->document()->findBlockByNumber(firstNewBlock); b.isValid();
                     b = b.next()) {
                    if (b.text().contains(fireLine)) {
                        lineSeen = true;
                        toLine.push_back(elapsedMs());
                        break;
                    }
                }
                if (!lineSeen) {
                    firstNewBlock = log->blockCount();
                }
            }
            if (cellSeen && lineSeen && soundSeen) {
                waiting = false;
                QTimer::singleShot(0, nextStep);
            }
        } else if (cellIs(StateBrushes::loopNorm)) {
            waiting = false;
            // The fire would otherwise always come just after a polling pass, and every trial
            // would wait a whole pass: the installation does not keep time with the monitor.
            QTimer::singleShot(std::uniform_int_distribution<int>(0, 1000)(random), nextStep);
        }
    };
    QObject::connect(grid, &QTableWidget::itemChanged, check);
    QObject::connect(log, &QPlainTextEdit::textChanged, check);

    int lastTrial = -1;
    QTimer guard;
    guard.setInterval(kTrialTimeoutMs);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (trial == lastTrial) {
            ++missed;
            std::fprintf(stderr, "trial %d: no %s within %d ms\n", trial,
                         fire ? "fire shown and sounding" : "norm shown", kTrialTimeoutMs);
            app.quit();
        }
        lastTrial = trial;
    });
    guard.start();

    app.exec();
    window->close();
    window.reset();
    sim.stop();

    std::printf("alarm latency, %d devices polled, fire on address %d, loop 1\n", devices,
                kAddress);
    printFigures("fire set -> grid cell red:", toCell);
    printFigures("fire set -> log line shown:", toLine);
    printFigures("fire set -> fire sound start:", toSound);
    return missed == 0 && static_cast<int>(toCell.size()) == trials &&
                   static_cast<int>(toSound.size()) == trials
               ? 0
               : 1;
}
