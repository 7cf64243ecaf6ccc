#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "rs485/PortWatcher.h"

namespace kestrava_cli {

// Waits for the lost converter on a thread of its own, so that the monitor's loop goes on
// reading its input and its signals meanwhile and can end the wait at once.
class ConverterWatch {
public:
    // `found` is called on the watching thread once it has a path to open.
    explicit ConverterWatch(std::function<void()> found);
    ~ConverterWatch();
    ConverterWatch(const ConverterWatch&) = delete;
    ConverterWatch& operator=(const ConverterWatch&) = delete;

    // Starts a wait; one that is going on is cancelled first.
    void start(const rs485::PortIdentity& wanted);
    bool watching() const { return watcher != nullptr; }
    // The path the converter is on, once, after `found` was called; the wait is then over.
    std::optional<std::string> takeFound();
    // Ends the wait and joins its thread; nothing is found after it.
    void cancel();

private:
    std::function<void()> found;
    std::unique_ptr<rs485::PortWatcher> watcher;
    std::thread thread;
    std::mutex mutex;
    std::optional<std::string> path;
    bool done = false;
};

}  // namespace kestrava_cli
