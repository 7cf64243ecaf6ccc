#include <dirent.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "rs485/LinuxPortScan.h"
#include "rs485/PortDiscovery.h"

namespace rs485 {

namespace {

// Drivers of the usual USB-RS485 converter chips. Re-branded converters carry other
// vendor ids, so the driver counts as much as the id.
constexpr const char* kConverterDrivers[] = {"ftdi_sio", "ch341", "ch341-uart", "cp210x", "pl2303"};

// FT232R, FT2232, FT4232H, FT232H, FT-X, CH340, CP210x, PL2303.
constexpr const char* kConverterIds[] = {"0403:6001", "0403:6010", "0403:6011", "0403:6014",
                                         "0403:6015", "1a86:7523", "10c4:ea60", "067b:2303"};

constexpr const char* kPortPrefixes[] = {"ttyUSB", "ttyACM", "ttyAMA", "ttyS"};

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

std::string readAttr(const std::string& dir, const char* name) {
    std::ifstream in(dir + "/" + name);
    std::string value;
    std::getline(in, value);
    return trimmed(value);
}

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string parentDir(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The driver is named by the last part of the "driver" link; the link is read rather
// than resolved, so only the link itself has to exist.
std::string driverOf(const std::string& dir) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink((dir + "/driver").c_str(), buf, sizeof buf - 1);
    return n > 0 ? baseName(std::string(buf, static_cast<size_t>(n))) : std::string();
}

const char* orEmpty(const char* s) {
    return s ? s : "";
}

std::vector<std::string> sortedNames(bool (*keep)(const TtyInfo&)) {
    std::vector<TtyInfo> ttys;
    if (!scanTtysWithUdev(ttys)) {
        ttys.clear();
        scanTtysInSysfs("/sys", ttys);
    }
    std::vector<std::string> names;
    for (const TtyInfo& t : ttys) {
        if (keep(t)) {
            names.push_back(t.name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool isSerialPort(const TtyInfo& tty) {
    if (!tty.hasDevice) {
        return false;
    }
    for (const char* prefix : kPortPrefixes) {
        if (!startsWith(tty.name, prefix)) {
            continue;
        }
        // The kernel makes ttyS0..31 whether or not a UART is fitted; type 0 means none.
        if (std::string(prefix) == "ttyS") {
            return !tty.uartType.empty() && tty.uartType != "0";
        }
        return true;
    }
    return false;
}

bool isConverterPort(const TtyInfo& tty) {
    if (!isSerialPort(tty) || tty.vendorId.empty()) {
        return false;
    }
    for (const char* d : kConverterDrivers) {
        if (tty.driver == d || tty.usbDriver == d) {
            return true;
        }
    }
    const std::string id = lower(tty.vendorId) + ":" + lower(tty.productId);
    return std::find(std::begin(kConverterIds), std::end(kConverterIds), id) !=
           std::end(kConverterIds);
}

bool scanTtysWithUdev(std::vector<TtyInfo>& out) {
    udev* u = udev_new();
    if (!u) {
        return false;
    }
    udev_enumerate* en = udev_enumerate_new(u);
    const bool ok = en && udev_enumerate_add_match_subsystem(en, "tty") >= 0 &&
                    udev_enumerate_scan_devices(en) >= 0;
    udev_list_entry* entry = nullptr;
    if (ok) {
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en)) {
            udev_device* d = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
            if (!d) {
                continue;
            }
            TtyInfo t;
            t.name = orEmpty(udev_device_get_sysname(d));
            t.uartType = orEmpty(udev_device_get_sysattr_value(d, "type"));
            if (udev_device* parent = udev_device_get_parent(d)) {
                t.hasDevice = true;
                t.driver = orEmpty(udev_device_get_driver(parent));
            }
            if (udev_device* intf =
                    udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_interface")) {
                t.usbDriver = orEmpty(udev_device_get_driver(intf));
            }
            if (udev_device* usb =
                    udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device")) {
                t.vendorId = orEmpty(udev_device_get_sysattr_value(usb, "idVendor"));
                t.productId = orEmpty(udev_device_get_sysattr_value(usb, "idProduct"));
            }
            out.push_back(std::move(t));
            udev_device_unref(d);
        }
    }
    if (en) {
        udev_enumerate_unref(en);
    }
    udev_unref(u);
    return ok;
}

bool scanTtysInSysfs(const std::string& sysRoot, std::vector<TtyInfo>& out) {
    const std::string classDir = sysRoot + "/class/tty";
    struct stat st {};
    if (::stat(classDir.c_str(), &st) != 0) {
        return false;
    }
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(classDir.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
        }
        ::closedir(dir);
    }
    for (const std::string& name : names) {
        TtyInfo t;
        t.name = name;
        const std::string self = realPath(classDir + "/" + name);
        t.uartType = readAttr(self, "type");
        // Real sysfs links the tty to its hardware as "device"; the tty itself then
        // sits in that device's "tty" folder.
        std::string device = realPath(classDir + "/" + name + "/device");
        if (device.empty() && baseName(parentDir(self)) == "tty") {
            device = parentDir(parentDir(self));
        }
        if (!device.empty() && device.find("/virtual/") == std::string::npos) {
            t.hasDevice = true;
            t.driver = driverOf(device);
            for (std::string dir = parentDir(device); !dir.empty(); dir = parentDir(dir)) {
                if (!readAttr(dir, "idVendor").empty()) {
                    t.vendorId = readAttr(dir, "idVendor");
                    t.productId = readAttr(dir, "idProduct");
                    break;
                }
                if (t.usbDriver.empty() && !readAttr(dir, "bInterfaceNumber").empty()) {
                    t.usbDriver = driverOf(dir);
                }
            }
        }
        out.push_back(std::move(t));
    }
    return true;
}

std::vector<std::string> serialPorts() {
    return sortedNames(isSerialPort);
}

std::vector<std::string> converterPorts() {
    return sortedNames(isConverterPort);
}

}  // namespace rs485
