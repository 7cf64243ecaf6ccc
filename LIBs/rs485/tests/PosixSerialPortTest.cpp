#include <termios.h>

#include <cerrno>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "Pty.h"
#include "rs485/DisconnectException.h"
#include "rs485/PosixSerialPort.h"

using rs485::OpenError;
using rs485::Parity;
using rs485::PosixSerialPort;
using rs485::testing::Pty;

namespace {

// A kernel driver as the port meets it: it records every request and keeps of each
// what a given converter's driver would keep, and answers the read-back with that. It
// starts from a cooked terminal with every setting the bus cannot use, so that a flag
// the port forgets to set or to clear shows in the request.
class RecordingTtyDriver : public rs485::PosixTtyDriver {
public:
    struct Request {
        int when;
        termios tio;
    };

    RecordingTtyDriver() {
        kept.c_iflag = INPCK | PARMRK | IGNPAR | ISTRIP | IXON | IXOFF | IXANY | ICRNL;
        kept.c_oflag = OPOST | ONLCR;
        kept.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
        kept.c_cflag = CS7 | CSTOPB | PARENB | PARODD | CRTSCTS | HUPCL;
        kept.c_cc[VMIN] = 0;
        kept.c_cc[VTIME] = 5;
        ::cfsetispeed(&kept, B9600);
        ::cfsetospeed(&kept, B9600);
    }

    int getAttributes(int, termios& tio) override {
        tio = kept;
        return 0;
    }
    // Like Linux: what the driver cannot do it leaves out, and the call still succeeds
    // unless told to refuse.
    int setAttributes(int, int when, const termios& tio) override {
        requests.push_back({when, tio});
        kept = tio;
        kept.c_cflag &= ~drops;
        if (refuseWith != 0) {
            errno = refuseWith;
            return -1;
        }
        return 0;
    }
    bool isPseudoTerminal(int) override { return pty; }

    tcflag_t drops = 0;  // the cflag bits this driver never keeps
    bool pty = false;
    int refuseWith = 0;  // errno of every setAttributes, 0 for success
    termios kept{};
    std::vector<Request> requests;
};

struct Flag {
    tcflag_t bit;
    bool on;
    const char* name;
};

void expectFlags(tcflag_t value, std::initializer_list<Flag> flags) {
    for (const Flag& f : flags) {
        EXPECT_EQ((value & f.bit) != 0, f.on)
            << f.name << (f.on ? " must be set" : " must be clear");
    }
}

struct LineSettings : ::testing::Test {
    void SetUp() override { ASSERT_GE(pty.slave, 0); }
    Pty pty;  // a terminal to open; its settings are the recording driver's
    RecordingTtyDriver driver;
    PosixSerialPort port{driver};
};

TEST_F(LineSettings, OpenAsksForEightBitsSpaceParityAndNoCheckingOrFlowControl) {
    ASSERT_TRUE(port.open(pty.path, 19200));
    ASSERT_EQ(driver.requests.size(), 1u);
    EXPECT_EQ(driver.requests[0].when, TCSANOW);
    const termios& t = driver.requests[0].tio;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    expectFlags(t.c_cflag, {{PARENB, true, "PARENB"},
                            {CMSPAR, true, "CMSPAR"},
                            {PARODD, false, "PARODD"},
                            {CLOCAL, true, "CLOCAL"},
                            {CREAD, true, "CREAD"},
                            {CSTOPB, false, "CSTOPB"},
                            {CRTSCTS, false, "CRTSCTS"}});
    // With these clear every byte arrives as it was sent, whatever its parity bit.
    expectFlags(t.c_iflag, {{INPCK, false, "INPCK"},
                            {PARMRK, false, "PARMRK"},
                            {IGNPAR, false, "IGNPAR"},
                            {ISTRIP, false, "ISTRIP"},
                            {IXON, false, "IXON"},
                            {IXOFF, false, "IXOFF"},
                            {ICRNL, false, "ICRNL"}});
    expectFlags(t.c_lflag,
                {{ICANON, false, "ICANON"}, {ECHO, false, "ECHO"}, {ISIG, false, "ISIG"}});
    expectFlags(t.c_oflag, {{OPOST, false, "OPOST"}});
    EXPECT_EQ(t.c_cc[VMIN], 1) << "an empty non-blocking read must be EAGAIN, not 0";
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(port.parity(), Parity::Space);
}

TEST_F(LineSettings, ParitySwitchAsksForMarkOrSpaceAfterPendingOutput) {
    ASSERT_TRUE(port.open(pty.path, 19200));
    for (const bool mark : {true, false, true}) {
        // The switch asks for the whole setting, whatever the driver says it holds: a
        // pty reports PARENB clear, and a request built on that would keep it clear.
        driver.kept.c_cflag &= ~(PARENB | CMSPAR | PARODD);
        driver.kept.c_cflag |= mark ? 0 : PARODD;
        port.setParity(mark);
        const RecordingTtyDriver::Request& r = driver.requests.back();
        EXPECT_EQ(r.when, TCSADRAIN) << "TCSANOW would cut the last run, TCSAFLUSH drop input";
        expectFlags(r.tio.c_cflag,
                    {{PARENB, true, "PARENB"}, {CMSPAR, true, "CMSPAR"}, {PARODD, mark, "PARODD"}});
        EXPECT_EQ(port.parity(), mark ? Parity::Mark : Parity::Space);
    }
    EXPECT_EQ(driver.requests.size(), 4u);
}

TEST_F(LineSettings, OpenReadsBackTheParityAndExcusesOnlyAPtyForDroppingParenb) {
    struct Case {
        const char* name;
        tcflag_t drops;
        bool pty;
        int refuseWith;
        OpenError error;
        const char* dropped;
    };
    const Case cases[] = {
        {"a driver that keeps everything", 0, false, 0, OpenError::None, ""},
        {"CMSPAR dropped, even parity left", CMSPAR, false, 0, OpenError::ParityNotSupported,
         "CMSPAR"},
        {"PARENB dropped, 8N1 left", PARENB, false, 0, OpenError::ParityNotSupported, "PARENB"},
        {"both dropped", PARENB | CMSPAR, false, 0, OpenError::ParityNotSupported,
         "PARENB, CMSPAR"},
        {"PARENB refused with EINVAL", PARENB, false, EINVAL, OpenError::ParityNotSupported,
         "PARENB"},
        {"request refused outright", 0, false, EIO, OpenError::Other, ""},
        {"pty drops PARENB", PARENB, true, 0, OpenError::None, ""},
        {"pty refuses PARENB with EINVAL", PARENB, true, EINVAL, OpenError::None, ""},
        {"pty drops CMSPAR", CMSPAR, true, 0, OpenError::ParityNotSupported, "CMSPAR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTtyDriver driver;
        driver.drops = c.drops;
        driver.pty = c.pty;
        driver.refuseWith = c.refuseWith;
        PosixSerialPort port(driver);
        const bool opened = port.open(pty.path, 19200);
        EXPECT_EQ(opened, c.error == OpenError::None);
        EXPECT_EQ(port.isOpen(), opened);
        EXPECT_EQ(port.lastOpenFailure().error, c.error);
        EXPECT_EQ(port.lastOpenFailure().dropped, c.dropped);
        EXPECT_EQ(port.lastOpenFailure().path, pty.path);
        if (!opened) {
            // Neither the lock nor the exclusive flag may outlive a failed open.
            PosixSerialPort next;
            EXPECT_TRUE(next.open(pty.path, 19200));
        }
    }
}

TEST_F(LineSettings, ParitySwitchThatDoesNotTakeIsALostConverter) {
    struct Case {
        const char* name;
        tcflag_t drops;
        bool pty;
        int refuseWith;
        bool mark;
        bool lost;
    };
    const Case cases[] = {
        {"CMSPAR dropped", CMSPAR, false, 0, true, true},
        {"PARENB dropped", PARENB, false, 0, false, true},
        {"PARODD dropped, space left", PARODD, false, 0, true, true},
        {"hang-up", 0, false, EIO, true, true},
        {"pty drops PARENB", PARENB, true, 0, true, false},
        {"pty refuses PARENB with EINVAL", PARENB, true, EINVAL, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTtyDriver driver;
        driver.pty = c.pty;
        PosixSerialPort port(driver);
        ASSERT_TRUE(port.open(pty.path, 19200));
        driver.drops = c.drops;
        driver.refuseWith = c.refuseWith;
        if (c.lost) {
            EXPECT_THROW(port.setParity(c.mark), rs485::DisconnectException);
        } else {
            EXPECT_NO_THROW(port.setParity(c.mark));
            EXPECT_EQ(port.parity(), c.mark ? Parity::Mark : Parity::Space);
        }
    }
}

}  // namespace
