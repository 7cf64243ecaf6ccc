#pragma once

#include "rs485/PosixTtyDriver.h"
#include "rs485/SerialPort.h"

namespace rs485 {

// A serial port on Linux: termios for the line, poll() against CLOCK_MONOTONIC
// deadlines for the millisecond read time-outs (VTIME's tenths are too coarse).
// Every line setting is read back after it is applied; mark/space parity that a
// driver does not keep fails the open. Pseudo-terminals are valid ports, although
// their driver drops PARENB.
class PosixSerialPort : public SerialPort {
public:
    PosixSerialPort() = default;
    explicit PosixSerialPort(PosixTtyDriver& ttyDriver) : driver(&ttyDriver) {}
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;
    ~PosixSerialPort() override;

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
    bool fail(int err);
    bool fail(OpenError error, int err);

    PosixTtyDriver* driver = &systemTtyDriver();
    int fd = -1;
    bool pseudoTerminal = false;
    unsigned intervalMs = 0;
    unsigned totalMs = 0;
    OpenFailure failure;
};

// "ttyUSB0" names /dev/ttyUSB0; anything with a '/' is a path and used as given.
std::string portPath(const std::string& portName);

// The one place where errno becomes what the caller is told.
OpenError openErrorFromErrno(int err);

}  // namespace rs485
