#pragma once

#include <string>
#include <vector>

namespace rs485 {

// What the discovery needs to know of one tty, gathered from udev or from /sys.
struct TtyInfo {
    std::string name;        // ttyUSB0
    bool hasDevice = false;  // backed by hardware, not a virtual terminal
    std::string uartType;    // ttyS*: the "type" attribute, "0" when no UART answers
    std::string driver;      // driver of the tty's device: ftdi_sio, ch341-uart, cp210x ...
    std::string usbDriver;   // driver of the USB interface above it, if any
    std::string vendorId;    // idVendor of the USB device above it, lower-case hex
    std::string productId;
};

// Both return false when their source cannot be read at all.
bool scanTtysWithUdev(std::vector<TtyInfo>& out);
bool scanTtysInSysfs(const std::string& sysRoot, std::vector<TtyInfo>& out);

bool isSerialPort(const TtyInfo& tty);
bool isConverterPort(const TtyInfo& tty);

}  // namespace rs485
