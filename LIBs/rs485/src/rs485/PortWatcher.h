#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace rs485 {

// Which converter to wait for: the port as the user named it, and, for a USB converter, its
// USB serial number, by which it is found again when the kernel gives it another name.
struct PortIdentity {
    std::string path;       // "/dev/ttyUSB0", "/dev/serial/by-id/...", a simulator's link
    std::string usbSerial;  // empty when the port is not a USB converter or has no serial
};

// Looks the port up (udev); opens no port. usbSerial empty when unknown.
PortIdentity identifyPort(const std::string& path);

// Waits for a converter to be present. udev's hotplug events wake it at once; a check of the
// path every checkInterval covers what udev does not announce (pseudo-terminals, links) and
// machines without udev.
class PortWatcher {
public:
    explicit PortWatcher(PortIdentity wanted,
                         std::chrono::milliseconds checkInterval = std::chrono::milliseconds(200));
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    // Blocks until the port is there; returns the path to open: the given one, or the device
    // node the same converter (same usbSerial) now has. std::nullopt once stop() was called.
    std::optional<std::string> wait();
    // From any thread: wait() returns std::nullopt now and on every later call.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace rs485
