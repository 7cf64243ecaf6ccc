#pragma once

#include <string>

#include "rs485/SerialPort.h"

namespace kestrava_cli {

// Why the port could not be opened and what the operator can do about it, for stderr.
std::string openFailureMessage(const std::string& portName, const rs485::OpenFailure& failure);

}  // namespace kestrava_cli
