// What a big journal costs the history window: a journal of N events is written first (not
// timed), then the window opens on it. Prints the time to the table's first paint, the time to
// scroll to its end a screen at a time through the lazily fetched pages, as the operator's End key
// and scroll bar do, the time of a filter over the whole journal, and the growth of the resident
// memory.

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "HistoryDialog.h"
#include "HistoryJournal.h"
#include "HistoryModel.h"
#include "command_line/CommandLine.h"

namespace {

using Clock = std::chrono::steady_clock;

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

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Notes the first paint of a widget.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    long long events = 1000000;
    command_line::CommandLine line(
        "kestrava_history_opening",
        "What a big journal costs the history window: first paint, scrolling to the end, a\n"
        "filter over the whole journal, and the resident memory.",
        2);
    line.app()
        .add_option("--events", events, "events in the journal (1000000)")
        ->type_name("N")
        ->check(command_line::number([](double n) { return n >= 1000; }, "at least 1000"));
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
    Clock::time_point start = Clock::now();
    HistoryJournal::write(path.toStdString(), events);
    std::printf("journal of %lld events written in %.1f s (not part of the figures)\n", events,
                msSince(start) / 1000);

    const long rssBefore = residentKiB();
    start = Clock::now();
    HistoryDialog dialog(path, QStringLiteral("/dev/ttyUSB0"));
    auto* table = dialog.findChild<QTableView*>(QStringLiteral("table"));
    PaintWatch watch;
    table->viewport()->installEventFilter(&watch);
    dialog.show();
    while (!watch.painted) {
        QApplication::processEvents();
    }
    std::printf("first paint: %.1f ms (%d rows fetched)\n", msSince(start),
                dialog.model()->rowCount());

    // The scroll bar dragged to its end again and again, as a held End key does: each step
    // fetches a page and is painted, until no page is left.
    HistoryModel* model = dialog.model();
    QScrollBar* bar = table->verticalScrollBar();
    start = Clock::now();
    long steps = 0;
    double slowestStepMs = 0;
    while (true) {
        const Clock::time_point stepStart = Clock::now();
        bar->setValue(bar->maximum());
        QApplication::processEvents();
        table->viewport()->repaint();
        slowestStepMs = std::max(slowestStepMs, msSince(stepStart));
        ++steps;
        if (bar->value() == bar->maximum() && !model->canFetchMore(QModelIndex())) {
            break;
        }
    }
    const double scrollMs = msSince(start);
    std::printf("scrolled to the end: %.1f s, %ld steps, %.2f ms per step, slowest %.1f ms\n",
                scrollMs / 1000, steps, scrollMs / steps, slowestStepMs);
    // Paging back up at that depth, a screen at a time.
    start = Clock::now();
    constexpr int kScreens = 200;
    for (int i = 0; i < kScreens; ++i) {
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        QApplication::processEvents();
        table->viewport()->repaint();
    }
    std::printf("a screen up at the end: %.2f ms\n", msSince(start) / kScreens);
    std::printf("rows held at the end: %d\n", model->rowCount());
    const long rssAfter = residentKiB();

    start = Clock::now();
    // Matches nothing, so the whole journal is read for the first page.
    dialog.findChild<QLineEdit*>(QStringLiteral("text"))->setText(QStringLiteral("нет такого"));
    dialog.applyFilter();
    std::printf("a text filter matching nothing: %.1f ms\n", msSince(start));
    std::printf("VmRSS: %.1f MiB before opening, %.1f MiB at the end of the scroll\n",
                rssBefore / 1024.0, rssAfter / 1024.0);
    return 0;
}
