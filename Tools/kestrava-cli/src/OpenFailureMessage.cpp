/*
 * Builds the text for a port that would not open: a common beginning with the port's path, then
 * the cause and, where there is one, a remedy chosen by the error code. The text ends without a
 * newline, which is left to the caller.
 */
#include "OpenFailureMessage.h"

#include <cstring>

namespace kestrava_cli {

std::string openFailureMessage(const std::string& portName, const rs485::OpenFailure& failure) {
    // The path from the failure is preferred, as it is what was tried: for "ttyUSB0" with a
    // failure path of "/dev/ttyUSB0" the message names the latter.
    const std::string path = failure.path.empty() ? portName : failure.path;
    std::string text = "kestrava-cli: cannot open the port " + path + ": ";
    switch (failure.error) {
        case rs485::OpenError::NoSuchPort:
            text +=
                "there is no such port.\n"
                "Check that the USB-RS485 converter is plugged in and that the port name is right "
                "(ls /dev/ttyUSB*).";
            break;
        // The braces are needed: without them the later cases would jump past the initialization
        // of `group`, which does not compile.
        case rs485::OpenError::PermissionDenied: {
            // The group goes into a command the operator may copy, so an unknown one must not
            // leave a gap there.
            const std::string group = failure.group.empty() ? "dialout" : failure.group;
            text += "permission denied.\nThe port belongs to the group " + group +
                    ". Join it with\n    sudo usermod -aG " + group +
                    " $USER\nthen log out and log in again.";
            break;
        }
        case rs485::OpenError::Busy:
            text +=
                "the port is busy.\n"
                "Another program uses it (another monitor, a terminal program, a modem "
                "manager); close that program and try again.";
            break;
        case rs485::OpenError::NotSerialPort:
            text += "this is not a serial port. Give the converter's port, e.g. ttyUSB0.";
            break;
        case rs485::OpenError::ParityNotSupported:
            text += "the converter's driver does not support mark/space parity: it dropped " +
                    (failure.dropped.empty() ? std::string("the parity") : failure.dropped) +
                    " from the line settings, so the devices would not see the ninth bit of "
                    "the bus characters.\n"
                    "Use a converter with an FTDI, CP210x (not CP2101), CH340 or PL2303 chip.";
            break;
        case rs485::OpenError::None:
        case rs485::OpenError::Other:
            // A system error of 0 means no errno to explain, and strerror(0) would read like a
            // success.
            text += failure.systemError != 0 ? std::strerror(failure.systemError)
                                             : std::string("the port could not be set up");
            text += ".";
            break;
    }
    return text;
}

}  // namespace kestrava_cli
