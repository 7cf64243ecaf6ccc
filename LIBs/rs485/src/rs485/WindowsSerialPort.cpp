#include "rs485/WindowsSerialPort.h"

#include "rs485/DisconnectException.h"

namespace rs485 {

namespace {

// A converter that takes no character for this long is as good as gone; without a limit a
// stuck driver would hang the polling thread for ever.
constexpr DWORD kWriteStallMs = 2000;

[[noreturn]] void lost() {
    throw DisconnectException();
}

}  // namespace

std::string windowsPortPath(const std::string& portName) {
    if (portName.rfind("\\\\", 0) == 0) {
        return portName;
    }
    return "\\\\.\\" + portName;
}

OpenError openErrorFromWindowsError(DWORD err) {
    switch (err) {
        case ERROR_SUCCESS:
            return OpenError::None;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
            return OpenError::NoSuchPort;
        // A COM port that another program holds answers "access denied": Windows gives its
        // ports no owners, so that is the busy port, not a missing right.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return OpenError::Busy;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_HANDLE:
            return OpenError::NotSerialPort;
        default:
            return OpenError::Other;
    }
}

WindowsSerialPort::~WindowsSerialPort() {
    close();
}

bool WindowsSerialPort::fail(OpenError error, DWORD err) {
    failure.error = error;
    failure.systemError = static_cast<int>(err);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    current = Parity::Other;
    return false;
}

bool WindowsSerialPort::open(const std::string& portName, unsigned baud) {
    if (handle != INVALID_HANDLE_VALUE) {
        return false;
    }
    failure = OpenFailure{};
    failure.path = windowsPortPath(portName);
    if (baud == 0) {
        return fail(OpenError::Other, ERROR_INVALID_PARAMETER);
    }
    // No sharing: a second program, or a second instance of this one, is refused.
    handle = ::CreateFileA(failure.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        return fail(openErrorFromWindowsError(err), err);
    }
    // A file or another device opens as well; only a communications device has a DCB.
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb)) {
        return fail(OpenError::NotSerialPort, ::GetLastError());
    }
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.StopBits = ONESTOPBIT;
    dcb.Parity = SPACEPARITY;
    dcb.fBinary = TRUE;
    // The parity bit carries the ninth bit of the bus characters, so it is never checked.
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // The RS-485 converter drives the bus itself; DTR and RTS stay off.
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    // An error would otherwise stop every later read and write until cleared.
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(handle, &dcb)) {
        const DWORD err = ::GetLastError();
        // A driver without mark/space parity refuses the whole state; the same state with no
        // parity tells that refusal from one of the speed or the frame.
        dcb.Parity = NOPARITY;
        if (err == ERROR_INVALID_PARAMETER && ::SetCommState(handle, &dcb)) {
            failure.dropped = "SPACEPARITY";
            return fail(OpenError::ParityNotSupported, err);
        }
        return fail(openErrorFromWindowsError(err), err);
    }
    DCB kept = {};
    kept.DCBlength = sizeof kept;
    if (!::GetCommState(handle, &kept)) {
        return fail(OpenError::Other, ::GetLastError());
    }
    // The parity is not compared: what drivers report of it cannot be relied on (see above).
    if (kept.BaudRate != baud || kept.ByteSize != 8 || kept.StopBits != ONESTOPBIT) {
        return fail(OpenError::Other, ERROR_INVALID_PARAMETER);
    }
    current = Parity::Space;
    COMMTIMEOUTS timeouts = {};
    timeouts.WriteTotalTimeoutConstant = kWriteStallMs;
    // Until setReadTimeouts(): a read returns at once with what is buffered.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!::SetCommTimeouts(handle, &timeouts)) {
        return fail(OpenError::Other, ::GetLastError());
    }
    ::EscapeCommFunction(handle, CLRDTR);
    ::EscapeCommFunction(handle, CLRRTS);
    ::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    DWORD errors = 0;
    ::ClearCommError(handle, &errors, nullptr);
    return true;
}

bool WindowsSerialPort::close() {
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const BOOL closed = ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    current = Parity::Other;
    return closed != FALSE;
}

bool WindowsSerialPort::isOpen() const {
    return handle != INVALID_HANDLE_VALUE;
}

const OpenFailure& WindowsSerialPort::lastOpenFailure() const {
    return failure;
}

bool WindowsSerialPort::setReadTimeouts(unsigned interval, unsigned total) {
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    COMMTIMEOUTS timeouts = {};
    timeouts.WriteTotalTimeoutConstant = kWriteStallMs;
    if (interval == 0 && total == 0) {
        // The documented way to say "return at once with what is there".
        timeouts.ReadIntervalTimeout = MAXDWORD;
    } else {
        // 0 disables each; the interval is only counted once a byte has come, as ours is.
        timeouts.ReadIntervalTimeout = interval;
        timeouts.ReadTotalTimeoutConstant = total;
    }
    return ::SetCommTimeouts(handle, &timeouts) != FALSE;
}

bool WindowsSerialPort::setBaudRate(unsigned baud) {
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (handle == INVALID_HANDLE_VALUE || baud == 0 || !::GetCommState(handle, &dcb)) {
        return false;
    }
    dcb.BaudRate = baud;
    dcb.Parity = current == Parity::Mark ? MARKPARITY : SPACEPARITY;
    if (!::SetCommState(handle, &dcb)) {
        return false;
    }
    return baudRate() == baud;
}

unsigned WindowsSerialPort::baudRate() const {
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (handle == INVALID_HANDLE_VALUE || !::GetCommState(handle, &dcb)) {
        return 0;
    }
    return dcb.BaudRate;
}

Parity WindowsSerialPort::parity() const {
    return handle == INVALID_HANDLE_VALUE ? Parity::Other : current;
}

void WindowsSerialPort::setParity(bool mark) {
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    // SetCommState takes effect at once, also on characters still queued: the contract lets
    // pending output go first.
    drain();
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb)) {
        lost();
    }
    dcb.Parity = mark ? MARKPARITY : SPACEPARITY;
    dcb.fParity = FALSE;
    // A refused switch means the device behind the handle is not the one set up any more;
    // polling on would send every address with the wrong ninth bit.
    if (!::SetCommState(handle, &dcb)) {
        lost();
    }
    current = mark ? Parity::Mark : Parity::Space;
}

void WindowsSerialPort::purge(bool transmit, bool receive) {
    if (handle == INVALID_HANDLE_VALUE || (!transmit && !receive)) {
        return;
    }
    DWORD flags = 0;
    if (transmit) {
        flags |= PURGE_TXABORT | PURGE_TXCLEAR;
    }
    if (receive) {
        flags |= PURGE_RXABORT | PURGE_RXCLEAR;
    }
    ::PurgeComm(handle, flags);
}

unsigned WindowsSerialPort::write(const uint8_t* data, unsigned size) {
    if (handle == INVALID_HANDLE_VALUE) {
        return 0;
    }
    unsigned done = 0;
    while (done < size) {
        DWORD n = 0;
        // Nothing taken within the write time-out counts as a stall, as does any failure.
        if (!::WriteFile(handle, data + done, size - done, &n, nullptr) || n == 0) {
            lost();
        }
        done += n;
    }
    return done;
}

void WindowsSerialPort::drain() {
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    if (!::FlushFileBuffers(handle)) {
        const DWORD err = ::GetLastError();
        // A driver that cannot flush still sends; only a gone device matters here.
        if (err != ERROR_INVALID_FUNCTION && err != ERROR_NOT_SUPPORTED) {
            lost();
        }
    }
}

unsigned WindowsSerialPort::read(uint8_t* data, unsigned size) {
    if (handle == INVALID_HANDLE_VALUE || size == 0) {
        return 0;
    }
    DWORD n = 0;
    // Running out of time is a successful read of fewer bytes; a failure is the device gone.
    if (!::ReadFile(handle, data, size, &n, nullptr)) {
        lost();
    }
    return n;
}

void WindowsSerialPort::sleepMs(unsigned ms) {
    ::Sleep(ms);
}

std::unique_ptr<SerialPort> makeSystemSerialPort() {
    return std::make_unique<WindowsSerialPort>();
}

}  // namespace rs485
