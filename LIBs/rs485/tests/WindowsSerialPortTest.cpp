/*
 * Checks the Windows serial port without any hardware: the helpers that build device paths and map
 * error codes, then opens that must fail, then calls on a port never opened. The opening tests
 * read lastOpenFailure() once open() has returned false, as the reason is kept in the port object.
 * They need a machine without a COM213 and a temporary directory that can be written to.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "rs485/WindowsSerialPort.h"

using rs485::OpenError;
using rs485::Parity;
using rs485::WindowsSerialPort;

namespace {

TEST(WindowsPortNames, PortNamesBecomeDevicePathsThatReachPortsAboveNine) {
    EXPECT_EQ(rs485::windowsPortPath("COM5"), "\\\\.\\COM5");
    EXPECT_EQ(rs485::windowsPortPath("COM10"), "\\\\.\\COM10");
    // A name that already has the prefix comes back unchanged; a second prefix would name no
    // device.
    EXPECT_EQ(rs485::windowsPortPath("\\\\.\\COM3"), "\\\\.\\COM3");
}

TEST(WindowsPortNames, ErrorCodesSayWhatTheOperatorCanDo) {
    const struct {
        DWORD code;
        OpenError error;
    } cases[] = {
        {ERROR_SUCCESS, OpenError::None},
        {ERROR_FILE_NOT_FOUND, OpenError::NoSuchPort},
        {ERROR_PATH_NOT_FOUND, OpenError::NoSuchPort},
        // Windows gives COM ports no owners: a refusal is another program holding the port.
        {ERROR_ACCESS_DENIED, OpenError::Busy},
        {ERROR_SHARING_VIOLATION, OpenError::Busy},
        {ERROR_INVALID_FUNCTION, OpenError::NotSerialPort},
        {ERROR_NOT_SUPPORTED, OpenError::NotSerialPort},
        {ERROR_GEN_FAILURE, OpenError::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rs485::openErrorFromWindowsError(c.code), c.error) << c.code;
    }
}

TEST(WindowsPortOpening, MissingPortSaysSoAndNamesTheDevicePath) {
    WindowsSerialPort port;
    EXPECT_FALSE(port.open("COM213", 19200));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.lastOpenFailure().error, OpenError::NoSuchPort);
    EXPECT_EQ(port.lastOpenFailure().path, "\\\\.\\COM213");
    EXPECT_NE(port.lastOpenFailure().systemError, 0);
}

TEST(WindowsPortOpening, AFileIsNotASerialPortAndIsLeftClosed) {
    char dir[MAX_PATH];
    char file[MAX_PATH];
    ASSERT_NE(::GetTempPathA(sizeof dir, dir), 0u);
    // Given 0 as its number, GetTempFileNameA creates the file, so the open below fails for what
    // the file is, not because it is missing.
    ASSERT_NE(::GetTempFileNameA(dir, "kst", 0, file), 0u);
    // Still alive when the file is deleted, so its destructor cannot be what let the handle go.
    WindowsSerialPort port;
    EXPECT_FALSE(port.open(std::string("\\\\?\\") + file, 19200));
    EXPECT_EQ(port.lastOpenFailure().error, OpenError::NotSerialPort);
    EXPECT_FALSE(port.isOpen());
    // Left closed: the file can be deleted, which an open handle without sharing would stop.
    EXPECT_TRUE(::DeleteFileA(file));
}

TEST(WindowsPortOpening, AClosedPortDoesNothing) {
    WindowsSerialPort port;
    uint8_t byte = 0;
    EXPECT_EQ(port.read(&byte, 1), 0u);
    EXPECT_EQ(port.write(&byte, 1), 0u);
    EXPECT_EQ(port.parity(), Parity::Other);
    EXPECT_EQ(port.baudRate(), 0u);
    EXPECT_FALSE(port.setReadTimeouts(10, 200));
    // False here means there was nothing to close; the void calls after it only have to return.
    EXPECT_FALSE(port.close());
    port.setParity(true);
    port.drain();
    port.purge(true, true);
}

}  // namespace
