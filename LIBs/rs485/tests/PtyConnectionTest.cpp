#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

#include "rs485/DisconnectException.h"
#include "rs485/PosixSerialPort.h"
#include "rs485/RS485Connection.h"

using rs485::OpenError;
using rs485::RS485Connection;

namespace {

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

struct PtyFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_GE(pty.slave, 0);
        connection.setTimeout(10);
        ASSERT_TRUE(connection.open(pty.path, 19200));
    }
    Pty pty;
    RS485Connection connection;
};

TEST_F(PtyFixture, ParityBitIsSeenFromTheMasterSide) {
    EXPECT_TRUE(pty.cflag() & CMSPAR);
    EXPECT_FALSE(pty.cflag() & PARODD) << "space parity after open";
    connection.setParityBit(true);
    EXPECT_TRUE(pty.cflag() & CMSPAR);
    EXPECT_TRUE(pty.cflag() & PARODD);
    connection.setParityBit(false);
    EXPECT_FALSE(pty.cflag() & PARODD);
}

TEST_F(PtyFixture, WrittenBytesReachTheMasterAndShortReadsReturnWhatCame) {
    const uint8_t query[] = {0x05};
    EXPECT_EQ(connection.write(query, 1), 1u);
    EXPECT_EQ(pty.drainMaster(), std::vector<uint8_t>{0x05});

    const uint8_t answer[] = {0x02, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(::write(pty.master, answer, sizeof answer), 7);
    uint8_t buf[10] = {};
    EXPECT_EQ(connection.read(buf, 10), 7u);
    EXPECT_EQ(buf[6], 6);
    EXPECT_EQ(connection.read(buf, 10), 0u) << "a silent line is not an error";
}

TEST_F(PtyFixture, ClosedMasterIsALostConverter) {
    pty.hangUp();
    uint8_t buf[4];
    EXPECT_THROW(connection.read(buf, 4), rs485::DisconnectException);
    EXPECT_THROW(connection.write(buf, 1), rs485::DisconnectException);
    EXPECT_TRUE(connection.close());
}

TEST_F(PtyFixture, PortIsNotSharedButCanBeReopenedAfterClose) {
    RS485Connection second;
    EXPECT_FALSE(second.open(pty.path, 19200));
    EXPECT_EQ(second.lastOpenFailure().error, OpenError::Busy);
    EXPECT_EQ(second.lastOpenFailure().path, pty.path);

    EXPECT_TRUE(connection.close());
    EXPECT_FALSE(connection.close());
    EXPECT_TRUE(second.open(pty.path, 19200));
}

TEST(PortOpening, MissingPortSaysSoAndNamesTheDevicePath) {
    RS485Connection connection;
    EXPECT_FALSE(connection.open("ttyKESTRAVA_NONE", 19200));
    EXPECT_EQ(connection.lastOpenFailure().error, OpenError::NoSuchPort);
    EXPECT_EQ(connection.lastOpenFailure().path, "/dev/ttyKESTRAVA_NONE");
    EXPECT_FALSE(connection.isOpen());
}

TEST(PortOpening, AFileThatIsNoTerminalIsRefused) {
    char name[] = "/tmp/kestrava-notatty-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    RS485Connection connection;
    EXPECT_FALSE(connection.open(name, 19200));
    EXPECT_EQ(connection.lastOpenFailure().error, OpenError::NotSerialPort);
    ::close(fd);
    ::unlink(name);
}

TEST(PortOpening, NamesAndErrnoMapping) {
    EXPECT_EQ(rs485::portPath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(rs485::portPath("/dev/pts/3"), "/dev/pts/3");
    EXPECT_EQ(rs485::portPath("./link"), "./link");
    const std::pair<int, OpenError> cases[] = {
        {ENOENT, OpenError::NoSuchPort},
        {ENXIO, OpenError::NoSuchPort},
        {ENODEV, OpenError::NoSuchPort},
        {EACCES, OpenError::PermissionDenied},
        {EPERM, OpenError::PermissionDenied},
        {EBUSY, OpenError::Busy},
        {EWOULDBLOCK, OpenError::Busy},
        {ENOTTY, OpenError::NotSerialPort},
        {EIO, OpenError::Other},
    };
    for (const auto& [err, expected] : cases) {
        EXPECT_EQ(rs485::openErrorFromErrno(err), expected) << err;
    }
}

}  // namespace
