#include "rs485/PosixTtyDriver.h"

#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace rs485 {

int PosixTtyDriver::getAttributes(int fd, termios& tio) {
    return ::tcgetattr(fd, &tio);
}

int PosixTtyDriver::setAttributes(int fd, int when, const termios& tio) {
    int rc = 0;
    while ((rc = ::tcsetattr(fd, when, &tio)) != 0 && errno == EINTR) {
    }
    return rc;
}

// The device number of the open descriptor, not the name: the simulator is reached
// through a symbolic link, and a converter's node can be named anything by udev.
// TIOCGPTN cannot serve, as the kernel answers it on the master side only; sysfs
// cannot either, as it lists no pty slaves at all and so cannot tell one from a node
// it does not know. Majors 136-143 are the Unix98 slaves, 3 the legacy BSD ones.
bool PosixTtyDriver::isPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const unsigned m = major(st.st_rdev);
    return (m >= UNIX98_PTY_SLAVE_MAJOR && m < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT) ||
           m == PTY_SLAVE_MAJOR;
}

PosixTtyDriver& systemTtyDriver() {
    static PosixTtyDriver driver;
    return driver;
}

}  // namespace rs485
