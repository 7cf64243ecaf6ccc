#pragma once

#include <string>

#include "rs485/SerialPort.h"

namespace zorvel_system {

// Why something failed, as data: a stable code ("no_such_port", "disk_full"), then any data
// it needs after colons ("permission_denied:dialout", "system_error:71"). A message argument
// documented as a reason is one of these; journal/Render.cpp words each code in the reader's
// language, so no sentence of one language travels inside a message of the other. Codes,
// like message identifiers, are stored in the journal and never change meaning once written.
namespace reason {

// A code with its data joined on: reason::with("address_out_of_range", "70", "63").
std::string with(const std::string& code, const std::string& data);
std::string with(const std::string& code, const std::string& first, const std::string& second);

// An errno value of the C library. The ones met in practice (a missing or busy file, no
// access, a full or read-only disk, a refused or timed-out connection...) have a code of
// their own; any other is "system_error:N". The C library's own text is not carried: it is in
// the language of the process's locale, not of the reader.
std::string fromErrno(int error);

// Why the converter's port did not open. The platform's own code of an unforeseen failure is
// kept as "system_error:N" (an errno on Linux, a Windows error elsewhere).
std::string fromOpenFailure(const rs485::OpenFailure& failure);

}  // namespace reason

}  // namespace zorvel_system
