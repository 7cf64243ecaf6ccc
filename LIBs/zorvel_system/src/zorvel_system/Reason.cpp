/*
 * Turns failures into reason codes that hold no sentence of any language. Errno values and
 * port-opening failures are each mapped by a switch, and a number without a code of its own is
 * kept as data after "system_error". Both mappings join code and data through the same helper, so
 * the colon format is set in one place.
 */
#include "zorvel_system/Reason.h"

#include <cerrno>

namespace zorvel_system::reason {

// The parts are joined as they are, with no escaping, so a colon inside the data looks the same as
// a separator.
std::string with(const std::string& code, const std::string& data) {
    return code + ":" + data;
}

std::string with(const std::string& code, const std::string& first, const std::string& second) {
    return code + ":" + first + ":" + second;
}

std::string fromErrno(int error) {
    switch (error) {
        case ENOENT:
            return "no_such_file";
        // Both errno values mean a refusal to the reader, so they share one code.
        case EACCES:
        case EPERM:
            return "no_access";
        case EBUSY:
            return "busy";
        case EIO:
            return "io_error";
        case ENOSPC:
            return "disk_full";
        case EROFS:
            return "read_only_file_system";
        case ENOTTY:
            return "not_a_terminal";
        case ENODEV:
        case ENXIO:
            return "no_such_device";
        case ENOMEM:
            return "out_of_memory";
        case ENOEXEC:
            return "not_executable";
        case EISDIR:
            return "is_a_directory";
        case ECONNREFUSED:
            return "connection_refused";
        case ETIMEDOUT:
            return "timed_out";
        case EHOSTUNREACH:
        case ENETUNREACH:
            return "host_unreachable";
        case ECONNRESET:
        case EPIPE:
            return "connection_reset";
        default:
            // Zero also lands here and gives "system_error:0".
            return with("system_error", std::to_string(error));
    }
}

std::string fromOpenFailure(const rs485::OpenFailure& failure) {
    switch (failure.error) {
        case rs485::OpenError::NoSuchPort:
            return "no_such_port";
        case rs485::OpenError::PermissionDenied:
            // An empty group falls back to "dialout", so this code always carries a group name.
            return with("permission_denied", failure.group.empty() ? "dialout" : failure.group);
        case rs485::OpenError::Busy:
            return "port_busy";
        case rs485::OpenError::NotSerialPort:
            return "not_a_serial_port";
        case rs485::OpenError::ParityNotSupported:
            return failure.dropped.empty() ? "parity_not_supported"
                                           : with("parity_dropped", failure.dropped);
        case rs485::OpenError::None:
        case rs485::OpenError::Other:
            break;
    }
    // Reached by None and Other alike. The number is kept raw and not passed to fromErrno, since
    // on Windows it is not an errno value.
    if (failure.systemError != 0) {
        return with("system_error", std::to_string(failure.systemError));
    }
    return "port_setup_failed";
}

}  // namespace zorvel_system::reason
