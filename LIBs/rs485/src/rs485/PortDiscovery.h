#pragma once

#include <string>
#include <vector>

namespace rs485 {

// Port names as the connect dialog offers them (on Linux the node names, "ttyUSB0"),
// sorted byte-wise, duplicates kept; empty when nothing was found. Each call looks
// afresh and opens no port.

// Every serial port of the machine that is backed by real hardware.
std::vector<std::string> serialPorts();

// The ports that belong to attached USB-RS485 converters.
std::vector<std::string> converterPorts();

}  // namespace rs485
