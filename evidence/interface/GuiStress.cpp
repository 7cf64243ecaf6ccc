// Starts, stops and restarts polling in the operator's window against the simulated installation
// for many cycles, with commands in flight and the installation changing all the while. A
// deadlock between the GUI thread and an engine thread shows as a phase that never ends: a
// watchdog thread then aborts with the phase and the cycle.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTableWidgetItem>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "ConnectDialog.h"
#include "MainWindow.h"
#include "SystemStateView.h"
#include "command_line/CommandLine.h"
#include "zorvel_sim/Simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> currentCycle{0};
std::atomic<const char*> currentPhase{"start-up"};
std::atomic<Clock::rep> phaseStarted{Clock::now().time_since_epoch().count()};
std::atomic<bool> finished{false};
std::atomic<int> stallLimitMs{5000};
Clock::duration longestPhase{};
const char* longestPhaseName = "";

void enterPhase(const char* phase) {
    const Clock::time_point now = Clock::now();
    const Clock::duration spent = now - Clock::time_point(Clock::duration(phaseStarted.load()));
    if (spent > longestPhase) {
        longestPhase = spent;
        longestPhaseName = currentPhase.load();
    }
    currentPhase = phase;
    phaseStarted = now.time_since_epoch().count();
}

// Runs apart from the GUI thread, so that it still sees the time pass when that thread hangs.
void watch() {
    while (!finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Clock::duration spent =
            Clock::now() - Clock::time_point(Clock::duration(phaseStarted.load()));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(spent).count();
        if (!finished && ms > stallLimitMs) {
            std::fprintf(stderr,
                         "STALL: cycle %d, phase \"%s\" has not ended for %lld ms "
                         "(the GUI thread and an engine thread wait for each other)\n",
                         currentCycle.load(), currentPhase.load(), static_cast<long long>(ms));
            std::fflush(stderr);
            std::abort();
        }
    }
}

// Changes the installation all the time, so that events are on their way to the window at every
// moment of the flows.
void churn(zorvel_sim::Simulator& sim, const std::atomic<bool>& stop) {
    static const char* const changes[] = {"set 2 loop1=fire",  "set 2 loop1=norm",
                                          "set 5 tamper=1",    "set 5 tamper=0",
                                          "set 7 loop2=break", "set 7 loop2=norm"};
    std::size_t next = 0;
    while (!stop) {
        sim.execute(changes[next]);
        next = (next + 1) % (sizeof changes / sizeof changes[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int cycles = 500;
    int stallMs = 5000;
    command_line::CommandLine line(
        "kestrava_gui_stress",
        "Starts, stops and restarts polling in the operator's window against the simulated\n"
        "installation for many cycles; a phase that never ends aborts with the phase and cycle.",
        2);
    const CLI::Validator positive =
        command_line::number([](double n) { return n > 0; }, "a number above 0");
    line.app()
        .add_option("--cycles", cycles, "start-stop cycles (500)")
        ->type_name("N")
        ->check(positive);
    line.app()
        .add_option("--stall-ms", stallMs,
                    "how long a phase may take before it counts as a stall (5000)")
        ->type_name("MS")
        ->check(positive);
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    stallLimitMs = stallMs;

    // The window writes its settings on close and its journal all along; the operator's own
    // must stay untouched, and so must a folder that other programs share (Qt's test mode gives
    // every program the same ~/.qttest, where another build's newer journal is refused and
    // shows as a message box).
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    qputenv("XDG_DATA_HOME", QFile::encodeName(settingsDir.path() + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(settingsDir.path() + QStringLiteral("/cache")));

    zorvel_sim::Simulator sim;
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "the simulator did not start: %s\n", error.c_str());
        return 1;
    }
    for (const char* device : {"1", "2", "5", "7", "12"}) {
        sim.execute(std::string("add ") + device);
    }
    const std::string port = sim.portPath();
    auto window = std::make_unique<MainWindow>(
        nullptr, PortLists{[port] { return std::vector<std::string>{port}; },
                           [port] { return std::vector<std::string>{port}; }});
    window->show();
    auto* log = window->findChild<QPlainTextEdit*>(QStringLiteral("logView"));
    auto* grid = window->findChild<SystemStateView*>(QStringLiteral("systemStateView"));
    auto action = [&window](const char* name) {
        return window->findChild<QAction*>(QString::fromLatin1(name));
    };

    // Modal dialogs opened by the flows: the connect dialog is accepted on the first port; a
    // message box means the link was reported lost, which must not happen on the simulator.
    int messageBoxes = 0;
    QTimer modalCloser;
    modalCloser.setInterval(20);
    QObject::connect(&modalCloser, &QTimer::timeout, [&messageBoxes] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            ++messageBoxes;
            std::fprintf(stderr, "cycle %d: message box \"%s\" closed\n", currentCycle.load(),
                         qPrintable(box->text()));
            box->done(QMessageBox::Ok);
        } else if (auto* dialog = qobject_cast<ConnectDialog*>(modal)) {
            dialog->findChild<QComboBox*>(QStringLiteral("protocol"))->setCurrentIndex(0);
            dialog->accept();
        }
    });
    modalCloser.start();

    std::atomic<bool> stopChurn{false};
    std::thread churner(churn, std::ref(sim), std::cref(stopChurn));
    std::thread watchdog(watch);

    std::mt19937 random(20261215);
    auto pause = [&random](int most) {
        return std::uniform_int_distribution<int>(0, most)(random);
    };
    const auto begun = Clock::now();
    int exitCode = 0;
    // The steps run from the event loop, as the operator's clicks do, so that the blocking
    // queued calls of the engine's threads are delivered between them.
    std::function<void()> runCycle;
    std::function<void(std::function<bool()>, std::function<void()>)> waitUntil =
        [&waitUntil](std::function<bool()> done, std::function<void()> then) {
            if (done()) {
                then();
                return;
            }
            QTimer::singleShot(5, [&waitUntil, done, then] { waitUntil(done, then); });
        };
    auto resetShown = [log] {
        return log->toPlainText().contains(QStringLiteral("] Сброс всех адресов"));
    };
    auto finish = [&] {
        enterPhase("fire after the last cycle");
        stopChurn = true;
        churner.join();
        // The reset commands to all addresses given during the cycles are still queued, and
        // each would clear the fire again; a disconnect drops them. Connecting starts polling.
        action("disconnect")->trigger();
        action("connect")->trigger();
        // The reset of all addresses at the start of polling would clear a fire raised before
        // the device is found again.
        waitUntil(
            [log] {
                return log->toPlainText().contains(QStringLiteral("адрес 12: Обнаружен прибор"));
            },
            [&] {
                enterPhase("fire shown in the grid");
                sim.execute("set 12 loop1=fire");
                waitUntil(
                    [grid] {
                        QTableWidgetItem* cell = grid->item((12 / 32) * 9 + 1, 12 % 32 + 1);
                        return cell != nullptr && cell->toolTip() == QStringLiteral("пожар");
                    },
                    [&] {
                        enterPhase("close");
                        // Acknowledged first, as a guard would: with a fire unacknowledged the
                        // window asks before it closes.
                        window->findChild<QAction*>(QStringLiteral("acknowledge"))->trigger();
                        window->close();
                        window.reset();
                        enterPhase("done");
                        finished = true;
                        const double seconds =
                            std::chrono::duration<double>(Clock::now() - begun).count();
                        std::printf("cycles: %d in %.1f s (%.1f ms per cycle)\n", cycles, seconds,
                                    1000.0 * seconds / cycles);
                        std::printf("longest phase: %.0f ms (\"%s\"); stall limit %d ms\n",
                                    std::chrono::duration<double, std::milli>(longestPhase).count(),
                                    longestPhaseName, stallLimitMs.load());
                        std::printf("message boxes: %d\n", messageBoxes);
                        exitCode = messageBoxes == 0 ? 0 : 1;
                        app.quit();
                    });
            });
    };
    runCycle = [&] {
        const int cycle = currentCycle;
        if (cycle == cycles) {
            finish();
            return;
        }
        enterPhase("start polling");
        action("startQuery")->trigger();
        enterPhase("waiting for the reset of all addresses in the log");
        waitUntil(resetShown, [&, cycle] {
            enterPhase("command in flight");
            action("sendResetToAll")->trigger();
            QTimer::singleShot(pause(30), [&, cycle] {
                if (cycle % 5 == 2) {
                    enterPhase("suspend");
                    action("suspendQuery")->trigger();
                    action("sendResetToAll")->trigger();
                    enterPhase("resume");
                    action("resumeQuery")->trigger();
                }
                if (cycle % 2 == 0) {
                    enterPhase("restart with a command in flight");
                    action("sendResetToAll")->trigger();
                    action("restartQuery")->trigger();
                }
                QTimer::singleShot(pause(30), [&, cycle] {
                    enterPhase("stop with a command in flight");
                    action("sendResetToAll")->trigger();
                    action("stopQuery")->trigger();
                    if (cycle % 25 == 24) {
                        enterPhase("disconnect");
                        action("disconnect")->trigger();
                        enterPhase("connect");
                        // Polling starts with the connection; the next cycle's start is then a
                        // no-op of a disabled action.
                        action("connect")->trigger();
                    }
                    currentCycle = cycle + 1;
                    enterPhase("between cycles");
                    QTimer::singleShot(0, runCycle);
                });
            });
        });
    };

    QTimer::singleShot(0, [&] {
        enterPhase("connect");
        action("connect")->trigger();
        runCycle();
    });
    app.exec();
    finished = true;
    watchdog.join();
    if (churner.joinable()) {
        stopChurn = true;
        churner.join();
    }
    sim.stop();
    return exitCode;
}
