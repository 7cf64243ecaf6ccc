#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "LoopWait.h"

namespace kestrava_cli {

// Windows waits on no console or pipe handle and an event at once in a way that works for both
// (a console handle is signalled by any key or mouse event, a pipe's never): a thread reads the
// input in a blocking ReadFile and hands what it read over, and wake() is one more reason to
// stop waiting.
//
// The reader may be blocked in ReadFile when the monitor ends, and nothing can join it then: it
// is detached, and the state it shares lives until the last of the two lets it go.
struct LoopWait::Platform {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool woken = false;
        std::string data;
        bool ended = false;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    HANDLE input = INVALID_HANDLE_VALUE;
    bool readerStarted = false;
};

LoopWait::LoopWait(int input) : platform(std::make_unique<Platform>()) {
    platform->input = reinterpret_cast<HANDLE>(::_get_osfhandle(input));
}

LoopWait::~LoopWait() = default;

void LoopWait::wake() {
    Platform::Shared& shared = *platform->shared;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.woken = true;
    }
    shared.changed.notify_all();
}

std::optional<LoopWait::Ready> LoopWait::wait(int timeoutMs, bool watchInput) {
    if (watchInput && !platform->readerStarted) {
        platform->readerStarted = true;
        if (platform->input == INVALID_HANDLE_VALUE) {
            const std::lock_guard<std::mutex> lock(platform->shared->mutex);
            platform->shared->ended = true;
        } else {
            std::thread([input = platform->input, shared = platform->shared] {
                char buffer[4096];
                for (;;) {
                    DWORD n = 0;
                    const bool ok = ::ReadFile(input, buffer, sizeof buffer, &n, nullptr);
                    std::unique_lock<std::mutex> lock(shared->mutex);
                    if (!ok || n == 0) {
                        shared->ended = true;
                        shared->changed.notify_all();
                        return;
                    }
                    shared->data.append(buffer, n);
                    shared->changed.notify_all();
                    // No more than one buffer ahead of the loop.
                    shared->changed.wait(lock, [&] { return shared->data.empty(); });
                }
            }).detach();
        }
    }
    Platform::Shared& shared = *platform->shared;
    std::unique_lock<std::mutex> lock(shared.mutex);
    const auto ready = [&] {
        return shared.woken || (watchInput && (!shared.data.empty() || shared.ended));
    };
    if (timeoutMs < 0) {
        shared.changed.wait(lock, ready);
    } else {
        shared.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    Ready result;
    result.woken = std::exchange(shared.woken, false);
    result.input = watchInput && (!shared.data.empty() || shared.ended);
    return result;
}

long LoopWait::read(char* buffer, std::size_t size) {
    Platform::Shared& shared = *platform->shared;
    std::unique_lock<std::mutex> lock(shared.mutex);
    if (shared.data.empty()) {
        return shared.ended ? 0 : -1;
    }
    const std::size_t n = std::min(size, shared.data.size());
    std::memcpy(buffer, shared.data.data(), n);
    shared.data.erase(0, n);
    lock.unlock();
    shared.changed.notify_all();
    return static_cast<long>(n);
}

}  // namespace kestrava_cli
