/*
 * Runs the pseudo-terminal through the Linux calls. `open` prepares the master, then opens and
 * configures the slave, and undoes everything when a step fails, so the object holds either both
 * descriptors or neither. Reads, writes and the parity query go through the non-blocking master
 * and give a plain failure value while it is closed.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zorvel_sim/Pty.h"

namespace zorvel_sim {

namespace {

// Reads errno, so it has to run before any clean-up: `close` could overwrite the cause.
bool fail(std::string* error, const std::string& what) {
    if (error) {
        *error = what + ": " + std::strerror(errno);
    }
    return false;
}

}  // namespace

Pty::~Pty() {
    close();
}

// Calling it on an open pair drops that pair first, and the new slave path may differ.
bool Pty::open(std::string* error) {
    close();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        return fail(error, "posix_openpt");
    }
    char name[128];
    // The slave can be opened after it has been granted and unlocked, hence this order before the
    // open below.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        const bool result = fail(error, "preparing the pseudo-terminal");
        close();
        return result;
    }
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        const bool result = fail(error, "fcntl O_NONBLOCK");
        close();
        return result;
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0) {
        const bool result = fail(error, "opening " + slavePath_);
        close();
        return result;
    }
    // Raw from the start: with the default echo, the answers would come straight back to the
    // simulator as if the monitor had sent them.
    termios t{};
    if (tcgetattr(slave_, &t) != 0) {
        const bool result = fail(error, "tcgetattr");
        close();
        return result;
    }
    cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, which a pseudo-terminal does not have.
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    if (tcsetattr(slave_, TCSANOW, &t) != 0) {
        const bool result = fail(error, "tcsetattr");
        close();
        return result;
    }
    return true;
}

// Resetting the descriptors to -1 makes a second call harmless, which `open` and the destructor
// rely on.
void Pty::close() {
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    slavePath_.clear();
}

bool Pty::ninthBit() const {
    termios t{};
    if (master_ < 0 || tcgetattr(master_, &t) != 0) {
        return false;
    }
    // The pty clears PARENB but keeps CMSPAR and PARODD: mark parity is both.
    return (t.c_cflag & CMSPAR) && (t.c_cflag & PARODD);
}

long Pty::read(uint8_t* data, std::size_t size) {
    if (master_ < 0) {
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(master_, data, size);
        if (n >= 0) {
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        // An empty line is the normal case on a non-blocking descriptor and must not look like a
        // failure.
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

std::size_t Pty::write(const uint8_t* data, std::size_t size) {
    if (master_ < 0 || size == 0) {
        return 0;
    }
    for (;;) {
        const ssize_t n = ::write(master_, data, size);
        if (n >= 0) {
            // May be less than `size` when the line's buffer fills; the rest is left to the
            // caller.
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return 0;
        }
    }
}

}  // namespace zorvel_sim
