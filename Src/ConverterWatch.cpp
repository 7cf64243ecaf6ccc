/*
 * Waits on a background thread for a wanted port and announces its path once, on this object's own
 * thread. Starting again ends the earlier watch first.
 */
#include "ConverterWatch.h"

#include <optional>
#include <string>

ConverterWatch::ConverterWatch(QObject* parent) : QObject(parent) {}

ConverterWatch::~ConverterWatch() {
    stop();
}

void ConverterWatch::start(const rs485::PortIdentity& wanted) {
    stop();
    watcher = std::make_unique<rs485::PortWatcher>(wanted);
    watching = true;
    // If run 1 finds its port but start() is called before the queued call arrives, run is 2 and
    // the old result is dropped.
    const std::uint64_t thisRun = ++run;
    rs485::PortWatcher* w = watcher.get();
    thread = std::thread([this, w, thisRun] {
        const std::optional<std::string> path = w->wait();
        if (!path) {
            return;
        }
        // A copy, delivered on the GUI thread; the watch may have been stopped or started anew
        // by then.
        const QString found = QString::fromStdString(*path);
        QMetaObject::invokeMethod(
            this,
            [this, thisRun, found] {
                if (!watching || thisRun != run) {
                    return;
                }
                stop();
                emit appeared(found);
            },
            Qt::QueuedConnection);
    });
}

void ConverterWatch::stop() {
    watching = false;
    if (watcher) {
        watcher->stop();
    }
    if (thread.joinable()) {
        thread.join();
    }
    // The thread uses the watcher through a raw pointer, so it is freed only after the join.
    watcher.reset();
}
