#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rs485 {

// Why a port could not be opened, in terms the operator can act on.
enum class OpenError {
    None,
    NoSuchPort,        // the node does not exist (converter not plugged in, wrong name)
    PermissionDenied,  // the user is not in the node's group (usually dialout)
    Busy,              // another program holds the port
    NotSerialPort,     // the node exists but is not a terminal
    // The converter's driver did not keep mark/space parity, so the ninth bit of the bus
    // characters cannot be sent (old CP2101 chips, some no-name adapters).
    ParityNotSupported,
    Other,
};

struct OpenFailure {
    OpenError error = OpenError::None;
    int systemError = 0;  // the platform's own code (errno on Linux)
    std::string path;     // the device path that was tried
    std::string group;    // the node's owning group, when it could be read
    std::string dropped;  // ParityNotSupported: the termios flags the driver did not keep
};

enum class Parity { Space, Mark, Other };

// The operating system's serial port, reduced to what the bus link needs. One
// implementation per platform; tests substitute a recording fake.
//
// read(), write(), drain() and setParity() throw DisconnectException when the port
// itself has failed (unplugged converter, hang-up); running out of time is not a failure.
// A parity switch that the driver does not keep on a port that opened with mark/space
// parity counts as such a failure: the device behind the name is no longer the one set up.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    // 8 data bits, one stop bit, space parity, no flow control, DTR and RTS off, no
    // parity checking, all read back from the driver. On failure the port stays closed
    // and lastOpenFailure() says why.
    virtual bool open(const std::string& portName, unsigned baudRate) = 0;
    virtual bool close() = 0;
    virtual bool isOpen() const = 0;
    virtual const OpenFailure& lastOpenFailure() const = 0;

    // Time-outs of one read() call: it returns when `size` bytes are in, when
    // totalMs have passed since the call began (0: no limit), or when intervalMs pass
    // after a byte without another (0: no limit). Both 0: return at once with what is buffered.
    virtual bool setReadTimeouts(unsigned intervalMs, unsigned totalMs) = 0;

    virtual bool setBaudRate(unsigned baudRate) = 0;
    virtual unsigned baudRate() const = 0;  // 0 when closed or unreadable

    virtual Parity parity() const = 0;
    virtual void setParity(bool mark) = 0;  // applies after pending output, keeps input

    virtual void purge(bool transmit, bool receive) = 0;
    virtual unsigned write(const uint8_t* data, unsigned size) = 0;
    virtual void drain() = 0;  // returns when the driver has passed everything on
    virtual unsigned read(uint8_t* data, unsigned size) = 0;

    virtual void sleepMs(unsigned ms) = 0;
};

// The serial port of the platform the program runs on.
std::unique_ptr<SerialPort> makeSystemSerialPort();

}  // namespace rs485
