#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvel_sim {

// A pseudo-terminal pair standing in for the converter: the simulator serves the master side and
// the monitor opens the slave as its serial port.
class Pty {
public:
    Pty() = default;
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Creates the pair with the slave in raw mode at 19200 baud, and keeps a slave descriptor of
    // its own so that the monitor closing its port does not hang the pair up.
    bool open(std::string* error);
    // Closes both sides: the monitor's port then reads as hung up, like an unplugged converter.
    void close();

    bool isOpen() const { return master_ >= 0; }
    int masterFd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    // The ninth bit the monitor's port sends now: mark parity on the slave, read through the
    // master.
    bool ninthBit() const;

    // Reads what is there without waiting; 0 when nothing, -1 when the line failed.
    long read(uint8_t* data, std::size_t size);
    // One write without waiting; the number of bytes the line took.
    std::size_t write(const uint8_t* data, std::size_t size);

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace zorvel_sim
