// How many of the engine's events per second the listener bridge brings into the grid and the
// log. A worker thread raises the callbacks as the polling thread does, and every signal reaches
// the window through a blocking queued connection, as in the main window, so the worker waits
// for each delivery like the engine does.

#include <QApplication>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EventListener.h"
#include "MainWindow.h"
#include "SystemStateView.h"
#include "command_line/CommandLine.h"
#include "zorvel_system/DeviceEvent.h"
#include "zorvel_system/LoopLineEvent.h"
#include "zorvel_system/States.h"

namespace {

using Clock = std::chrono::steady_clock;

// The mix of a busy installation: loops changing on many addresses, each also logged, answers
// logged, and the polled address moving on.
void raiseEvents(EventListener& listener, const std::atomic<bool>& stop,
                 std::atomic<long long>& raised, std::atomic<bool>& done) {
    using zorvel_system::LoopState;
    const int states[] = {static_cast<int>(LoopState::Fire), static_cast<int>(LoopState::Norm),
                          static_cast<int>(LoopState::Break), static_cast<int>(LoopState::Norm)};
    long long n = 0;
    while (!stop) {
        const int address = static_cast<int>(n % 127);
        listener.onCurrentAddress(address);
        listener.onLoopChanged(zorvel_system::LoopLineEvent(address, 1 + static_cast<int>(n % 2),
                                                            states[(n / 127) % 4]));
        listener.onAnswer(zorvel_system::DeviceEvent("ответ", address));
        ++n;
        raised.store(3 * n, std::memory_order_relaxed);
    }
    done = true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int seconds = 10;
    command_line::CommandLine line(
        "kestrava_bridge_throughput",
        "How many of the engine's events per second the listener bridge brings into the grid\n"
        "and the log.",
        2);
    line.app()
        .add_option("--seconds", seconds, "how long events are raised (10)")
        ->type_name("N")
        ->check(command_line::number([](double n) { return n > 0; }, "a number above 0"));
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());

    // The window is the receiver only: its own engine stays unconnected.
    MainWindow window;
    window.show();
    auto* grid = window.findChild<SystemStateView*>(QStringLiteral("systemStateView"));
    auto* log = window.findChild<QPlainTextEdit*>(QStringLiteral("logView"));
    EventListener listener;
    const auto blocking = Qt::BlockingQueuedConnection;
    QObject::connect(&listener, &EventListener::newLogMessage, &window, &MainWindow::addLogMessage,
                     blocking);
    QObject::connect(&listener, &EventListener::currentAddressChanged, &window,
                     &MainWindow::setCurrentAddress, blocking);
    QObject::connect(&listener, &EventListener::loop1Changed, grid,
                     &SystemStateView::showLoop1State, blocking);
    QObject::connect(&listener, &EventListener::loop2Changed, grid,
                     &SystemStateView::showLoop2State, blocking);

    std::atomic<bool> stop{false};
    std::atomic<long long> raised{0};
    std::atomic<bool> done{false};
    std::thread worker;
    std::vector<double> perSecond;
    long long lastCount = 0;
    Clock::time_point lastTime;
    QTimer sampler;
    sampler.setInterval(1000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        const long long count = raised.load(std::memory_order_relaxed);
        perSecond.push_back(static_cast<double>(count - lastCount) /
                            std::chrono::duration<double>(now - lastTime).count());
        lastCount = count;
        lastTime = now;
        if (static_cast<int>(perSecond.size()) == seconds) {
            stop = true;
            sampler.stop();
            // The worker may be waiting in a delivery: the loop runs on until it has ended.
            auto* joiner = new QTimer(&app);
            QObject::connect(joiner, &QTimer::timeout, [&, joiner] {
                if (!done) {
                    return;
                }
                joiner->stop();
                worker.join();
                app.quit();
            });
            joiner->start(10);
        }
    });
    QTimer::singleShot(0, [&] {
        lastTime = Clock::now();
        sampler.start();
        worker = std::thread(raiseEvents, std::ref(listener), std::cref(stop), std::ref(raised),
                             std::ref(done));
    });
    app.exec();

    std::vector<double> sorted = perSecond;
    std::sort(sorted.begin(), sorted.end());
    double total = 0;
    for (double v : perSecond) {
        total += v;
    }
    std::printf(
        "bridge throughput over %d s: mean %.0f events/s, slowest second %.0f, "
        "fastest %.0f\n",
        seconds, total / static_cast<double>(perSecond.size()), sorted.front(), sorted.back());
    std::printf("per second:");
    for (double v : perSecond) {
        std::printf(" %.0f", v);
    }
    std::printf("\nlog lines at the end: %d\n", log->blockCount());
    return 0;
}
