// What a long log costs the window: lines go in through the window's own append slot, a batch at
// a time from the event loop, so that the view lays out, follows its newest line and repaints
// between batches as it does while polling. Prints the time per line at points along the way,
// the near-end figure last, and the growth of the resident memory.

#include <QApplication>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "MainWindow.h"
#include "command_line/CommandLine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lines appended in one turn of the event loop. The check on --lines demands a multiple of this,
// because the run stops on appended == lines and a count stepping by 1000 would jump over anything
// else.
constexpr int kBatch = 1000;
// Span in lines over which a time per line is averaged. It has to stay a multiple of kBatch, since
// the feeder looks at the count only between batches: here a window closes every tenth turn.
constexpr int kWindow = 10000;

// Reads the status file word by word until the VmRSS: label, then takes the number after it, in
// KiB. Gives -1 when the label is not found.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int lines = 100000;
    command_line::CommandLine line(
        "kestrava_log_view_growth",
        "What a long log costs the window: the time per line along the way and the growth of\n"
        "the resident memory.",
        2);
    line.app()
        .add_option("--lines", lines, "lines appended (100000)")
        ->type_name("N")
        ->check(command_line::number(
            [](double n) { return n >= kWindow && std::fmod(n, kBatch) == 0; },
            "a multiple of " + std::to_string(kBatch) + ", at least " + std::to_string(kWindow)));
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    // Test mode and both setPath calls come before the window is built, so that a QSettings object
    // created from here on reads and writes under the temporary directory and not in the user's
    // own settings.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());

    MainWindow window;
    window.show();
    auto* log = window.findChild<QPlainTextEdit*>(QStringLiteral("logView"));
    const QString stamp = QStringLiteral("[Вт 15 дек 2026 07:13:12] ");
    const QString texts[] = {QStringLiteral("Шлейф 1 - пожар"), QStringLiteral("Шлейф 1 - норма"),
                             QStringLiteral("Обнаружен прибор"), QStringLiteral("Тампер")};

    const long rssBefore = residentKiB();
    std::printf("log view growth to %d lines, %d lines per event-loop turn\n", lines, kBatch);
    std::printf("%10s %16s %16s %12s\n", "lines", "us/line (last", "us/line append", "VmRSS MiB");
    std::printf("%10s %16s %16s %12s\n", "", "10000, w/ loop)", "only", "");
    int appended = 0;
    double appendSeconds = 0;
    Clock::time_point windowStart = Clock::now();
    double lastPerLine = 0;
    double lastAppendPerLine = 0;
    // A row is printed where a window ends on a multiple of this. With 200000 lines it is 20000,
    // so every second window is printed, ten rows in all; the windows between still update the
    // last figures.
    const int report = lines / 10;
    QTimer feeder;
    // A zero interval fires each time the event loop has dealt with its pending events, which lets
    // layout and repainting run between two batches.
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // The window is closed at the start of the turn after its last batch, so its time also
        // holds the event-loop work which that batch caused. On the very first turn nothing has
        // been appended and the clock is only started.
        if (appended % kWindow == 0) {
            const Clock::time_point now = Clock::now();
            if (appended > 0) {
                // Microseconds per line: a window that took 0.5 s gives 1e6 * 0.5 / 10000 = 50.
                lastPerLine =
                    1e6 * std::chrono::duration<double>(now - windowStart).count() / kWindow;
                lastAppendPerLine = 1e6 * appendSeconds / kWindow;
                if (appended % report == 0) {
                    std::printf("%10d %16.2f %16.2f %12.1f\n", appended, lastPerLine,
                                lastAppendPerLine, residentKiB() / 1024.0);
                    std::fflush(stdout);
                }
            }
            windowStart = now;
            appendSeconds = 0;
        }
        // Tested after the window has been closed, so that a window ending on the last line still
        // gets into the figures before the loop is left.
        if (appended == lines) {
            feeder.stop();
            app.quit();
            return;
        }
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kBatch; ++i, ++appended) {
            window.addLogMessage(stamp + QStringLiteral("адрес %1: ").arg(appended % 127) +
                                 texts[appended % 4]);
        }
        // Only the calls to the slot are summed here; the difference from the window's whole time
        // is what the event loop spent.
        appendSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    });
    feeder.start();
    app.exec();

    const long rssAfter = residentKiB();
    std::printf("near the end: %.2f us per line with the event loop, %.2f us in the append alone\n",
                lastPerLine, lastAppendPerLine);
    // The growth is in KiB, hence the factor 1024 for bytes: 20000 KiB over 100000 lines is 204.8
    // bytes per line.
    std::printf("VmRSS: %.1f MiB before, %.1f MiB after, growth %.1f MiB (%.0f bytes per line)\n",
                rssBefore / 1024.0, rssAfter / 1024.0, (rssAfter - rssBefore) / 1024.0,
                1024.0 * static_cast<double>(rssAfter - rssBefore) / lines);
    std::printf("lines in the view: %d\n", log->blockCount());
    // The run succeeds only if the view holds exactly one block per appended line, so a view that
    // drops or splits lines ends with 1.
    return log->blockCount() == lines ? 0 : 1;
}
