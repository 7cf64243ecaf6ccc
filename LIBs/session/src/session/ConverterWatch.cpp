/*
 * Runs one blocking wait on a thread of its own and passes the result on through path and done,
 * both under the mutex. The thread sets them before it calls found(), so a woken caller finds the
 * result ready. takeFound() and cancel() join the thread, so found() itself must call neither.
 */
#include "session/ConverterWatch.h"

#include <utility>

namespace session {

PortConverterWatch::PortConverterWatch(std::function<void()> found) : found(std::move(found)) {}

PortConverterWatch::~PortConverterWatch() {
    cancel();
}

void PortConverterWatch::start(const rs485::PortIdentity& wanted) {
    cancel();
    {
        std::lock_guard<std::mutex> lock(mutex);
        path.reset();
        done = false;
    }
    watcher = std::make_unique<rs485::PortWatcher>(wanted);
    // Assigning over a joinable thread would terminate the program; cancel() or an earlier
    // takeFound() has joined the last one.
    thread = std::thread([this, w = watcher.get()] {
        std::optional<std::string> result = w->wait();
        const bool got = result.has_value();
        {
            std::lock_guard<std::mutex> lock(mutex);
            path = std::move(result);
            done = true;
        }
        if (got && found) {
            found();
        }
    });
}

std::optional<std::string> PortConverterWatch::takeFound() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!done || !path) {
            return std::nullopt;
        }
    }
    thread.join();
    watcher.reset();
    std::lock_guard<std::mutex> lock(mutex);
    done = false;
    return std::exchange(path, std::nullopt);
}

void PortConverterWatch::cancel() {
    if (!watcher) {
        return;
    }
    // Comes before the join, which could otherwise last until the converter turns up.
    watcher->stop();
    thread.join();
    watcher.reset();
    std::lock_guard<std::mutex> lock(mutex);
    path.reset();
    done = false;
}

}  // namespace session
