#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rs485/SerialPort.h"

namespace rs485 {

// The link's only access to the converter's serial port: fixed line settings, the
// switchable parity bit that carries the bus's ninth bit, read time-outs, and writes
// that return only once the characters have left the line.
class RS485Connection {
public:
    RS485Connection();
    explicit RS485Connection(std::unique_ptr<SerialPort> port);
    RS485Connection(const RS485Connection&) = delete;
    RS485Connection& operator=(const RS485Connection&) = delete;
    virtual ~RS485Connection();

    bool open(const std::string& portName, unsigned baudRate);
    bool close();
    bool isOpen() const;
    const OpenFailure& lastOpenFailure() const;

    void purge();
    void setTimeout(unsigned ms);
    unsigned timeout() const;
    void setBaudRate(unsigned baud);
    unsigned baudRate() const;
    float msPerChar() const;

    unsigned write(const void* data, unsigned size);
    unsigned read(uint8_t* data, unsigned size);

    void setParityBit(bool bit);
    bool parityBit() const;

private:
    struct PortState;
    std::unique_ptr<PortState> d;
    bool parityBit_ = false;
};

}  // namespace rs485
