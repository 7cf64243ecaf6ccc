#pragma once

#include <windows.h>

#include "rs485/SerialPort.h"

namespace rs485 {

// A serial port on Windows: the communications API on a handle opened without sharing.
// The read time-outs map onto COMMTIMEOUTS; writes that stall end as a lost converter.
// The parity is switched on the open handle with SetCommState. What the driver reports back
// as the parity is not trusted (Wine, and some virtual COM drivers, answer with a value of
// their own), so parity() says what this port last set successfully.
class WindowsSerialPort : public SerialPort {
public:
    WindowsSerialPort() = default;
    WindowsSerialPort(const WindowsSerialPort&) = delete;
    WindowsSerialPort& operator=(const WindowsSerialPort&) = delete;
    ~WindowsSerialPort() override;

    bool open(const std::string& portName, unsigned baudRate) override;
    bool close() override;
    bool isOpen() const override;
    const OpenFailure& lastOpenFailure() const override;
    bool setReadTimeouts(unsigned intervalMs, unsigned totalMs) override;
    bool setBaudRate(unsigned baudRate) override;
    unsigned baudRate() const override;
    Parity parity() const override;
    void setParity(bool mark) override;
    void purge(bool transmit, bool receive) override;
    unsigned write(const uint8_t* data, unsigned size) override;
    void drain() override;
    unsigned read(uint8_t* data, unsigned size) override;
    void sleepMs(unsigned ms) override;

private:
    bool fail(OpenError error, DWORD err);

    HANDLE handle = INVALID_HANDLE_VALUE;
    Parity current = Parity::Other;
    OpenFailure failure;
};

// "COM5" names \\.\COM5, the form that reaches COM10 and above too; a name that is already a
// device path (\\.\...) is used as given.
std::string windowsPortPath(const std::string& portName);

// The one place where a Windows error code becomes what the caller is told.
OpenError openErrorFromWindowsError(DWORD err);

}  // namespace rs485
