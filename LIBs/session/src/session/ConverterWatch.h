#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "rs485/PortWatcher.h"

namespace session {

// Waits for a lost converter to be present again. The reconnect policy drives it from the
// session's thread; what it finds is taken there too, so the waiting itself happens elsewhere
// and never holds that thread up.
class ConverterWatch {
public:
    virtual ~ConverterWatch() = default;
    // Starts a wait; one that is going on is cancelled first.
    virtual void start(const rs485::PortIdentity& wanted) = 0;
    // The path the converter is on, once, when the wait found it; the wait is then over.
    virtual std::optional<std::string> takeFound() = 0;
    // Ends the wait; nothing is found after it.
    virtual void cancel() = 0;
};

// The watch on the machine's ports (rs485::PortWatcher) on a thread of its own.
class PortConverterWatch : public ConverterWatch {
public:
    // `found` is called on the watching thread once it has a path to take: the session's loop
    // is woken by it.
    explicit PortConverterWatch(std::function<void()> found);
    ~PortConverterWatch() override;
    PortConverterWatch(const PortConverterWatch&) = delete;
    PortConverterWatch& operator=(const PortConverterWatch&) = delete;

    void start(const rs485::PortIdentity& wanted) override;
    std::optional<std::string> takeFound() override;
    // Joins the watching thread.
    void cancel() override;

private:
    std::function<void()> found;
    std::unique_ptr<rs485::PortWatcher> watcher;
    std::thread thread;
    std::mutex mutex;
    std::optional<std::string> path;
    bool done = false;
};

}  // namespace session
