/*
 * Runs RS485Connection over a real pseudo-terminal: the connection opens the slave by its path
 * while the test plays the far end through the master. The fixture opens the connection before
 * each of its tests, which then check parity, data transfer, hang-up and exclusive use. The
 * remaining tests start without an open connection and cover refused opens, the recognition of
 * pseudo-terminals, and the mapping of names and errno values.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

#include "Pty.h"
#include "rs485/DisconnectException.h"
#include "rs485/PosixSerialPort.h"
#include "rs485/RS485Connection.h"

using rs485::OpenError;
using rs485::RS485Connection;

namespace {

using rs485::testing::Pty;

struct PtyFixture : ::testing::Test {
    void SetUp() override {
        // The Pty constructor reports failure only by leaving slave at -1, so this has to be
        // checked before path is used.
        ASSERT_GE(pty.slave, 0);
        connection.setTimeout(10);
        ASSERT_TRUE(connection.open(pty.path, 19200));
    }
    // Declared before the connection and so destroyed after it: the connection lets go of the
    // slave while the terminal still exists.
    Pty pty;
    RS485Connection connection;
};

// On Linux, tcgetattr on the master returns the slave's settings, which lets the test see what the
// connection asked for. PARENB is not checked, because a pty does not keep it.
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
    // drainMaster makes the master non-blocking and reads until nothing is left, so an extra byte
    // would show up here as well.
    EXPECT_EQ(pty.drainMaster(), std::vector<uint8_t>{0x05});

    const uint8_t answer[] = {0x02, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(::write(pty.master, answer, sizeof answer), 7);
    uint8_t buf[10] = {};
    // Ten bytes are asked for and seven are waiting, so the read has to end by its timeout and
    // return the seven.
    EXPECT_EQ(connection.read(buf, 10), 7u);
    EXPECT_EQ(buf[6], 6);
    EXPECT_EQ(connection.read(buf, 10), 0u) << "a silent line is not an error";
}

TEST_F(PtyFixture, ClosedMasterIsALostConverter) {
    // Closes the master and the fixture's own slave descriptor, leaving the connection with the
    // only open end of a dead terminal.
    pty.hangUp();
    uint8_t buf[4];
    EXPECT_THROW(connection.read(buf, 4), rs485::DisconnectException);
    EXPECT_THROW(connection.write(buf, 1), rs485::DisconnectException);
    // A lost converter does not close the connection by itself; the descriptor is still held and
    // close() still has something to do.
    EXPECT_TRUE(connection.close());
}

TEST_F(PtyFixture, PortIsNotSharedButCanBeReopenedAfterClose) {
    RS485Connection second;
    EXPECT_FALSE(second.open(pty.path, 19200));
    EXPECT_EQ(second.lastOpenFailure().error, OpenError::Busy);
    EXPECT_EQ(second.lastOpenFailure().path, pty.path);

    EXPECT_TRUE(connection.close());
    EXPECT_FALSE(connection.close());
    // The terminal outlives the first close because the fixture keeps its own slave descriptor
    // open.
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
    // The file exists and can be opened, so the refusal must come from it not being a terminal
    // rather than from a missing path.
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    RS485Connection connection;
    EXPECT_FALSE(connection.open(name, 19200));
    EXPECT_EQ(connection.lastOpenFailure().error, OpenError::NotSerialPort);
    ::close(fd);
    ::unlink(name);
}

TEST(PortOpening, OnlyAPseudoTerminalSlaveIsExcusedFromKeepingParenb) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    rs485::PosixTtyDriver& driver = rs485::systemTtyDriver();
    EXPECT_TRUE(driver.isPseudoTerminal(pty.slave));
    EXPECT_FALSE(driver.isPseudoTerminal(pty.master)) << "the simulator's side, never a port";

    // The simulator is reached through a link; what counts is the device opened.
    const std::string link = "/tmp/kestrava-ptylink-" + std::to_string(::getpid());
    ASSERT_EQ(::symlink(pty.path.c_str(), link.c_str()), 0);
    // The link is needed only for this open; the descriptor refers to the device itself, so the
    // link can be removed straight away.
    const int viaLink = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ::unlink(link.c_str());
    ASSERT_GE(viaLink, 0);
    EXPECT_TRUE(driver.isPseudoTerminal(viaLink));
    ::close(viaLink);

    // Another character device, and a descriptor that is no device at all.
    const int null = ::open("/dev/null", O_RDWR);
    ASSERT_GE(null, 0);
    EXPECT_FALSE(driver.isPseudoTerminal(null));
    ::close(null);
    EXPECT_FALSE(driver.isPseudoTerminal(-1));
}

TEST(PortOpening, NamesAndErrnoMapping) {
    EXPECT_EQ(rs485::portPath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(rs485::portPath("/dev/pts/3"), "/dev/pts/3");
    EXPECT_EQ(rs485::portPath("./link"), "./link");
    // EBUSY is what opening a terminal in exclusive mode gives, EWOULDBLOCK what a non-blocking
    // flock gives when the lock is held; both mean that someone else has the port. EIO stands for
    // the errors with no category of their own.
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
