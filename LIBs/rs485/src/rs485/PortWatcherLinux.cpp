#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "rs485/PortWatcher.h"
#include "rs485/PosixSerialPort.h"

namespace rs485 {

namespace {

const char* orEmpty(const char* s) {
    return s ? s : "";
}

// Two names of one file: the user's by-id link and the node it points to, say. Compared by
// inode because the links need not be resolved for it (and the tests' fake /dev has none).
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string nodeOf(udev_device* tty) {
    const char* node = udev_device_get_devnode(tty);
    return node ? std::string(node) : "/dev/" + std::string(orEmpty(udev_device_get_sysname(tty)));
}

std::string usbSerialOf(udev_device* tty) {
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    return usb ? orEmpty(udev_device_get_sysattr_value(usb, "serial")) : std::string();
}

// Calls `visit` with every tty device udev knows until it returns true.
template <typename Visit>
void forEachTty(udev* u, Visit visit) {
    udev_enumerate* en = udev_enumerate_new(u);
    if (!en) {
        return;
    }
    if (udev_enumerate_add_match_subsystem(en, "tty") >= 0 &&
        udev_enumerate_scan_devices(en) >= 0) {
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en)) {
            udev_device* d = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
            if (!d) {
                continue;
            }
            const bool done = visit(d);
            udev_device_unref(d);
            if (done) {
                break;
            }
        }
    }
    udev_enumerate_unref(en);
}

// The node of the tty whose USB device carries `serial`, if it is there now.
std::string nodeWithSerial(udev* u, const std::string& serial) {
    std::string found;
    forEachTty(u, [&](udev_device* d) {
        if (usbSerialOf(d) != serial) {
            return false;
        }
        const std::string node = nodeOf(d);
        if (!exists(node)) {
            return false;
        }
        found = node;
        return true;
    });
    return found;
}

std::string serialOfPort(udev* u, const std::string& path) {
    std::string serial;
    forEachTty(u, [&](udev_device* d) {
        if (!sameFile(path, nodeOf(d))) {
            return false;
        }
        serial = usbSerialOf(d);
        return true;
    });
    return serial;
}

}  // namespace

PortIdentity identifyPort(const std::string& path) {
    PortIdentity id{path, {}};
    if (udev* u = udev_new()) {
        id.usbSerial = serialOfPort(u, portPath(path));
        udev_unref(u);
    }
    return id;
}

struct PortWatcher::Impl {
    PortIdentity wanted;
    std::chrono::milliseconds checkInterval;
    std::atomic<bool> stopped{false};
    int wakeFd = -1;
    udev* u = nullptr;
    udev_monitor* monitor = nullptr;

    // The path to open if the converter is there now.
    std::optional<std::string> present() const {
        // "ttyUSB0" as the port opens it; the name is handed back as it was given.
        const std::string path = portPath(wanted.path);
        if (!wanted.usbSerial.empty() && u) {
            const std::string node = nodeWithSerial(u, wanted.usbSerial);
            if (!node.empty()) {
                // The user's name wins while it leads to the same converter: a by-id link
                // stays what the log and the next loss speak of.
                return sameFile(path, node) ? wanted.path : node;
            }
            // A converter with another serial that took over the old name is not the one
            // the bus is on.
            if (exists(path) && !serialOfPort(u, path).empty()) {
                return std::nullopt;
            }
        }
        if (exists(path)) {
            return wanted.path;
        }
        return std::nullopt;
    }

    void drainMonitor() {
        // The events only say "look again"; which device they name does not matter, as a
        // converter's tty, its by-id link and its permissions are all settled by then.
        for (int i = 0; i < 256; ++i) {
            udev_device* d = udev_monitor_receive_device(monitor);
            if (!d) {
                break;
            }
            udev_device_unref(d);
        }
    }

    void drainWake() {
        std::uint64_t n = 0;
        while (::read(wakeFd, &n, sizeof n) < 0 && errno == EINTR) {
        }
    }
};

PortWatcher::PortWatcher(PortIdentity wanted, std::chrono::milliseconds checkInterval)
    : impl(std::make_unique<Impl>()) {
    impl->wanted = std::move(wanted);
    impl->checkInterval = checkInterval;
    impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without udev (a container, a machine without udevd) the path check alone remains.
    impl->u = udev_new();
    if (impl->u) {
        impl->monitor = udev_monitor_new_from_netlink(impl->u, "udev");
        if (impl->monitor &&
            (udev_monitor_filter_add_match_subsystem_devtype(impl->monitor, "tty", nullptr) < 0 ||
             udev_monitor_enable_receiving(impl->monitor) < 0)) {
            udev_monitor_unref(impl->monitor);
            impl->monitor = nullptr;
        }
    }
}

PortWatcher::~PortWatcher() {
    if (impl->monitor) {
        udev_monitor_unref(impl->monitor);
    }
    if (impl->u) {
        udev_unref(impl->u);
    }
    if (impl->wakeFd >= 0) {
        ::close(impl->wakeFd);
    }
}

std::optional<std::string> PortWatcher::wait() {
    Impl& w = *impl;
    while (!w.stopped.load()) {
        if (auto path = w.present()) {
            return path;
        }
        pollfd fds[2] = {{w.wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
        if (w.monitor) {
            fds[1].fd = udev_monitor_get_fd(w.monitor);
        }
        const int ready = ::poll(fds, 2, static_cast<int>(w.checkInterval.count()));
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            w.drainMonitor();
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            w.drainWake();
        }
    }
    return std::nullopt;
}

void PortWatcher::stop() {
    impl->stopped.store(true);
    if (impl->wakeFd >= 0) {
        const std::uint64_t one = 1;
        while (::write(impl->wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace rs485
