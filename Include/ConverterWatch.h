#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <thread>

#include "rs485/PortWatcher.h"

// Waits on a thread of its own for a converter to be present and tells the GUI thread, with the
// path to open, once it is. Only the last watch counts: a result that a stopped watch found while
// it was being stopped is dropped.
class ConverterWatch : public QObject {
    Q_OBJECT

public:
    explicit ConverterWatch(QObject* parent = nullptr);
    ~ConverterWatch() override;

    // Stops a watch that runs and starts one for this converter.
    void start(const rs485::PortIdentity& wanted);
    // Returns once the watching thread has ended; no appeared() follows.
    void stop();
    bool isWatching() const { return watching; }

signals:
    void appeared(const QString& path);

private:
    std::unique_ptr<rs485::PortWatcher> watcher;
    std::thread thread;
    std::uint64_t run = 0;
    bool watching = false;
};
