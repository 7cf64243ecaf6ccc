#include "rs485/PosixSerialPort.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "rs485/DisconnectException.h"
#include "rs485/PosixTtyDriver.h"

namespace rs485 {

namespace {

using Clock = std::chrono::steady_clock;

// A converter that takes no character for this long is as good as gone; without a
// limit a stuck driver would hang the polling thread for ever.
constexpr int kWriteStallMs = 2000;

struct BaudCode {
    unsigned baud;
    speed_t code;
};
constexpr BaudCode kBauds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool speedCode(unsigned baud, speed_t& code) {
    for (const BaudCode& b : kBauds) {
        if (b.baud == baud) {
            code = b.code;
            return true;
        }
    }
    return false;
}

int msUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    return static_cast<int>((left.count() + 999) / 1000);
}

[[noreturn]] void lost() {
    throw DisconnectException();
}

// ioctl-level failures that mean the device has gone away, as opposed to a request
// the driver simply does not support.
bool isHangUp(int err) {
    return err == EIO || err == ENXIO || err == ENODEV || err == EBADF;
}

// The cflag bits that make up a character on the line. A driver that keeps any of them
// other than asked sends characters that the devices do not read, and says nothing.
struct NamedFlag {
    tcflag_t flag;
    const char* name;
};
constexpr NamedFlag kParityFlags[] = {{PARENB, "PARENB"}, {CMSPAR, "CMSPAR"}, {PARODD, "PARODD"}};
constexpr tcflag_t kFrameFlags = CSIZE | CSTOPB;

// What the driver did not keep of a request.
struct Shortfall {
    std::string parity;  // the parity flags not kept, "" when all were
    bool other = false;  // character size, stop bits or speed
    bool any() const { return !parity.empty() || other; }
};

Shortfall shortfall(const termios& wanted, const termios& kept, bool pseudoTerminal) {
    Shortfall missed;
    for (const NamedFlag& f : kParityFlags) {
        // The pty driver clears PARENB whatever is asked; CMSPAR and PARODD, which
        // the simulator reads, it keeps.
        if (f.flag == PARENB && pseudoTerminal) {
            continue;
        }
        if ((wanted.c_cflag & f.flag) != (kept.c_cflag & f.flag)) {
            missed.parity += missed.parity.empty() ? f.name : std::string(", ") + f.name;
        }
    }
    missed.other = (wanted.c_cflag & kFrameFlags) != (kept.c_cflag & kFrameFlags) ||
                   ::cfgetospeed(&wanted) != ::cfgetospeed(&kept);
    return missed;
}

// Applies `wanted` and reads back what the driver kept. False, with errno set, when
// the request or the read-back failed outright. A refusal with EINVAL is not final:
// some kernels refuse PARENB on a pty but keep the rest, so what was kept decides.
bool apply(PosixTtyDriver& driver, int fd, int when, const termios& wanted, bool pseudoTerminal,
           Shortfall& missed) {
    if (driver.setAttributes(fd, when, wanted) != 0 && errno != EINVAL) {
        return false;
    }
    termios kept{};
    if (driver.getAttributes(fd, kept) != 0) {
        return false;
    }
    missed = shortfall(wanted, kept, pseudoTerminal);
    return true;
}

std::string groupOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {};
    }
    if (const struct group* g = ::getgrgid(st.st_gid)) {
        return g->gr_name;
    }
    return std::to_string(st.st_gid);
}

}  // namespace

std::string portPath(const std::string& portName) {
    if (portName.find('/') != std::string::npos) {
        return portName;
    }
    return "/dev/" + portName;
}

OpenError openErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return OpenError::None;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return OpenError::NoSuchPort;
        case EACCES:
        case EPERM:
        case EROFS:
            return OpenError::PermissionDenied;
        case EBUSY:
        case EWOULDBLOCK:
            return OpenError::Busy;
        case ENOTTY:
            return OpenError::NotSerialPort;
        default:
            return OpenError::Other;
    }
}

PosixSerialPort::~PosixSerialPort() {
    close();
}

bool PosixSerialPort::fail(int err) {
    return fail(openErrorFromErrno(err), err);
}

bool PosixSerialPort::fail(OpenError error, int err) {
    failure.error = error;
    failure.systemError = err;
    if (failure.error == OpenError::PermissionDenied) {
        failure.group = groupOf(failure.path);
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    return false;
}

bool PosixSerialPort::open(const std::string& portName, unsigned baud) {
    if (fd >= 0) {
        return false;
    }
    failure = OpenFailure{};
    failure.path = portPath(portName);
    speed_t code = 0;
    if (!speedCode(baud, code)) {
        return fail(EINVAL);
    }
    fd = ::open(failure.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    // TIOCEXCL alone lets root through; flock stops everyone, including a second
    // instance of this program.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    }
    termios tio{};
    if (driver->getAttributes(fd, tio) != 0) {
        return fail(errno);
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return fail(errno);
    }
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~(INPCK | PARMRK | IGNPAR | ISTRIP | IXON | IXOFF | IXANY);
    tio.c_cflag &= ~(CSIZE | CSTOPB | CRTSCTS | PARODD);
    tio.c_cflag |= CS8 | CLOCAL | CREAD | PARENB | CMSPAR;
    // VMIN 1 makes an empty non-blocking read EAGAIN; with VMIN 0 the tty answers 0,
    // which could not be told from a hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, code);
    ::cfsetospeed(&tio, code);
    pseudoTerminal = driver->isPseudoTerminal(fd);
    Shortfall missed;
    if (!apply(*driver, fd, TCSANOW, tio, pseudoTerminal, missed)) {
        const int err = errno;
        ::ioctl(fd, TIOCNXCL);
        return fail(err);
    }
    if (!missed.parity.empty()) {
        ::ioctl(fd, TIOCNXCL);
        failure.dropped = missed.parity;
        return fail(OpenError::ParityNotSupported, 0);
    }
    if (missed.other) {
        ::ioctl(fd, TIOCNXCL);
        return fail(EINVAL);
    }
    // The RS-485 converter drives the bus itself; DTR and RTS stay off. A pty has no
    // modem lines, so failures here are of no interest.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);
    // FTDI chips sit on received bytes for 16 ms by default, longer than the 10 ms
    // answer window. Unprivileged users may ask for 1 ms; ptys answer ENOTTY.
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &ss);
    }
    return true;
}

bool PosixSerialPort::close() {
    if (fd < 0) {
        return false;
    }
    // The exclusive flag belongs to the tty, not to this descriptor: a pty whose
    // other side stays open would otherwise refuse the next open.
    ::ioctl(fd, TIOCNXCL);
    const int rc = ::close(fd);
    fd = -1;
    return rc == 0 || errno == EINTR;
}

bool PosixSerialPort::isOpen() const {
    return fd >= 0;
}

const OpenFailure& PosixSerialPort::lastOpenFailure() const {
    return failure;
}

bool PosixSerialPort::setReadTimeouts(unsigned interval, unsigned total) {
    intervalMs = interval;
    totalMs = total;
    return fd >= 0;
}

bool PosixSerialPort::setBaudRate(unsigned baud) {
    speed_t code = 0;
    termios tio{};
    if (fd < 0 || !speedCode(baud, code) || driver->getAttributes(fd, tio) != 0) {
        return false;
    }
    ::cfsetispeed(&tio, code);
    ::cfsetospeed(&tio, code);
    Shortfall missed;
    return apply(*driver, fd, TCSADRAIN, tio, pseudoTerminal, missed) && !missed.any();
}

unsigned PosixSerialPort::baudRate() const {
    termios tio{};
    if (fd < 0 || driver->getAttributes(fd, tio) != 0) {
        return 0;
    }
    const speed_t code = ::cfgetospeed(&tio);
    for (const BaudCode& b : kBauds) {
        if (b.code == code) {
            return b.baud;
        }
    }
    return 0;
}

Parity PosixSerialPort::parity() const {
    termios tio{};
    if (fd < 0 || driver->getAttributes(fd, tio) != 0) {
        return Parity::Other;
    }
    // PARENB is not looked at: the pty driver clears it but keeps CMSPAR and PARODD.
    if ((tio.c_cflag & CMSPAR) == 0) {
        return Parity::Other;
    }
    return (tio.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
}

void PosixSerialPort::setParity(bool mark) {
    if (fd < 0) {
        return;
    }
    // The port opened with mark/space parity read back, so a switch that does not take
    // means the device behind the descriptor is not the one set up any more (gone, or
    // reset by its driver). Polling on would send every address with the wrong ninth
    // bit and find nothing; as a lost converter the caller reports it once and reopens,
    // and the reopening says what is wrong with the driver.
    termios tio{};
    if (driver->getAttributes(fd, tio) != 0) {
        lost();
    }
    tio.c_cflag |= PARENB | CMSPAR;
    if (mark) {
        tio.c_cflag |= PARODD;
    } else {
        tio.c_cflag &= ~PARODD;
    }
    // TCSADRAIN waits for output and keeps buffered input; TCSAFLUSH would drop it.
    Shortfall missed;
    if (!apply(*driver, fd, TCSADRAIN, tio, pseudoTerminal, missed) || missed.any()) {
        lost();
    }
}

void PosixSerialPort::purge(bool transmit, bool receive) {
    if (fd < 0 || (!transmit && !receive)) {
        return;
    }
    ::tcflush(fd, transmit && receive ? TCIOFLUSH : (transmit ? TCOFLUSH : TCIFLUSH));
}

unsigned PosixSerialPort::write(const uint8_t* data, unsigned size) {
    if (fd < 0) {
        return 0;
    }
    unsigned done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<unsigned>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, kWriteStallMs);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                lost();
            }
            continue;
        }
        lost();
    }
    return done;
}

void PosixSerialPort::drain() {
    if (fd < 0) {
        return;
    }
    while (::tcdrain(fd) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (isHangUp(errno)) {
            lost();
        }
        return;
    }
}

unsigned PosixSerialPort::read(uint8_t* data, unsigned size) {
    if (fd < 0 || size == 0) {
        return 0;
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point totalDeadline = start + std::chrono::milliseconds(totalMs);
    Clock::time_point lastByte = start;
    unsigned got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n > 0) {
            got += static_cast<unsigned>(n);
            lastByte = Clock::now();
            if (got == size) {
                return got;
            }
            continue;
        }
        if (n == 0) {
            lost();  // with O_NONBLOCK "no data" is EAGAIN, so 0 is a hang-up
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            lost();
        }
        if (intervalMs == 0 && totalMs == 0) {
            return got;
        }
        int waitMs = -1;
        if (totalMs > 0) {
            waitMs = msUntil(totalDeadline);
        }
        if (intervalMs > 0 && got > 0) {
            const int gap = msUntil(lastByte + std::chrono::milliseconds(intervalMs));
            waitMs = waitMs < 0 ? gap : std::min(waitMs, gap);
        }
        if (waitMs == 0) {
            return got;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, waitMs);
        if (r < 0) {
            if (errno == EINTR) {
                continue;  // the deadlines are absolute; the next round recomputes
            }
            lost();
        }
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) {
            lost();
        }
        if (r > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
            lost();
        }
    }
}

void PosixSerialPort::sleepMs(unsigned ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::unique_ptr<SerialPort> makeSystemSerialPort() {
    return std::make_unique<PosixSerialPort>();
}

}  // namespace rs485
