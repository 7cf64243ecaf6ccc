#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "rs485/PortWatcher.h"

namespace rs485 {

namespace {

// "COM5" or "\\.\COM5": the DOS device name that Windows keeps while the port exists.
std::string deviceName(const std::string& path) {
    const std::string prefix = "\\\\.\\";
    return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
}

bool present(const std::string& path) {
    char target[1024];
    return ::QueryDosDeviceA(deviceName(path).c_str(), target, sizeof target) != 0;
}

}  // namespace

// Windows gives a COM port the same name when its converter comes back, so the name alone
// finds it again; the USB serial number is not needed.
PortIdentity identifyPort(const std::string& path) {
    return PortIdentity{path, std::string()};
}

// No device notifications without a window of our own: the port's name is looked up every
// checkInterval, which is how the watch on Linux covers links and pseudo-terminals too.
struct PortWatcher::Impl {
    PortIdentity wanted;
    std::chrono::milliseconds checkInterval;
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
};

PortWatcher::PortWatcher(PortIdentity wanted, std::chrono::milliseconds checkInterval)
    : impl(std::make_unique<Impl>()) {
    impl->wanted = std::move(wanted);
    impl->checkInterval = checkInterval;
}

PortWatcher::~PortWatcher() = default;

std::optional<std::string> PortWatcher::wait() {
    std::unique_lock<std::mutex> lock(impl->mutex);
    for (;;) {
        if (impl->stopping) {
            return std::nullopt;
        }
        if (present(impl->wanted.path)) {
            return impl->wanted.path;
        }
        impl->stopped.wait_for(lock, impl->checkInterval, [this] { return impl->stopping; });
    }
}

void PortWatcher::stop() {
    {
        const std::lock_guard<std::mutex> lock(impl->mutex);
        impl->stopping = true;
    }
    impl->stopped.notify_all();
}

}  // namespace rs485
