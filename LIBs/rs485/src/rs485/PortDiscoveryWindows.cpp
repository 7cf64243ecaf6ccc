#include <windows.h>

#include <algorithm>

#include "rs485/PortDiscovery.h"
#include "rs485/WindowsPortScan.h"

namespace rs485 {

namespace {

// Registry keys are closed on every path out, early returns included.
class Key {
public:
    Key(HKEY parent, const std::string& path) {
        if (::RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            key = nullptr;
        }
    }
    ~Key() {
        if (key) {
            ::RegCloseKey(key);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    explicit operator bool() const { return key != nullptr; }
    HKEY get() const { return key; }

private:
    HKEY key = nullptr;
};

// A REG_SZ value's text without the terminating NULs, which the registry may or may not hold.
std::string text(const std::vector<char>& data, DWORD size) {
    std::string s(data.data(), std::min<std::size_t>(size, data.size()));
    while (!s.empty() && s.back() == '\0') {
        s.pop_back();
    }
    return s;
}

// The names of the subkeys of `key`, in the registry's order.
std::vector<std::string> subkeys(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];  // the longest key name the registry allows, with its NUL
        DWORD length = sizeof name;
        const LONG rc = ::RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            break;  // ERROR_NO_MORE_ITEMS, or the key went away meanwhile
        }
        names.emplace_back(name, length);
    }
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    // Byte-wise, as on Linux: COM10 comes before COM2.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool readSerialCommPorts(const std::string& path, std::vector<std::string>& out) {
    const Key key(HKEY_LOCAL_MACHINE, path);
    if (!key) {
        return false;
    }
    for (DWORD i = 0;; ++i) {
        char name[16384];  // the longest value name the registry allows
        DWORD nameLength = sizeof name;
        DWORD type = 0;
        std::vector<char> data(256);
        DWORD size = static_cast<DWORD>(data.size());
        LONG rc = ::RegEnumValueA(key.get(), i, name, &nameLength, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
        if (rc == ERROR_MORE_DATA) {
            // No port name is this long; the value is not one of the map's.
            continue;
        }
        if (rc != ERROR_SUCCESS) {
            break;
        }
        if (type == REG_SZ) {
            const std::string port = text(data, size);
            if (!port.empty()) {
                out.push_back(port);
            }
        }
    }
    return true;
}

bool readFtdiBusPorts(const std::string& path, std::vector<std::string>& out) {
    const Key bus(HKEY_LOCAL_MACHINE, path);
    if (!bus) {
        return false;
    }
    for (const std::string& converter : subkeys(bus.get())) {
        const Key device(bus.get(), converter);
        if (!device) {
            continue;
        }
        for (const std::string& instance : subkeys(device.get())) {
            // A converter that was never given a port (its driver not yet installed) has
            // no PortName, or none of the right type: it is skipped, the others still count.
            const Key parameters(device.get(), instance + "\\Device Parameters");
            if (!parameters) {
                continue;
            }
            std::vector<char> data(256);
            DWORD size = static_cast<DWORD>(data.size());
            DWORD type = 0;
            if (::RegQueryValueExA(parameters.get(), "PortName", nullptr, &type,
                                   reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS ||
                type != REG_SZ) {
                continue;
            }
            const std::string port = text(data, size);
            if (!port.empty()) {
                out.push_back(port);
            }
        }
    }
    return true;
}

std::vector<std::string> serialPorts() {
    std::vector<std::string> names;
    readSerialCommPorts(kSerialCommKey, names);
    return sorted(std::move(names));
}

std::vector<std::string> converterPorts() {
    std::vector<std::string> names;
    readFtdiBusPorts(kFtdiBusKey, names);
    return sorted(std::move(names));
}

}  // namespace rs485
