#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace rs485::testing {

// A pseudo-terminal standing in for the converter. Like the simulator, it keeps its
// own slave descriptor so the port under test can be closed and reopened.
struct Pty {
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            return;
        }
        path = ::ptsname(master);
        slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    }
    ~Pty() { hangUp(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    void hangUp() {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
        slave = master = -1;
    }
    tcflag_t cflag() const {
        termios t{};
        ::tcgetattr(master, &t);
        return t.c_cflag;
    }
    std::vector<uint8_t> drainMaster() const {
        std::vector<uint8_t> out;
        uint8_t buf[64];
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) {
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

}  // namespace rs485::testing
