#pragma once

#include <termios.h>

namespace rs485 {

// The calls through which PosixSerialPort sets up the line and learns what the kernel
// driver kept of it. Linux reports success when a driver applied only part of a
// request, so the port reads every setting back; tests put a driver here that records
// the requests and keeps only what a given converter's driver would keep.
class PosixTtyDriver {
public:
    virtual ~PosixTtyDriver() = default;

    // tcgetattr and tcsetattr: 0, or -1 with errno set.
    virtual int getAttributes(int fd, termios& tio);
    virtual int setAttributes(int fd, int when, const termios& tio);

    // Whether fd is the slave side of a pseudo-terminal, whose driver never keeps
    // PARENB (it keeps CMSPAR and PARODD, which is all the simulator reads).
    virtual bool isPseudoTerminal(int fd);
};

// The kernel's own calls.
PosixTtyDriver& systemTtyDriver();

}  // namespace rs485
