#pragma once

#include <string>
#include <vector>

namespace rs485 {

// The two places of HKEY_LOCAL_MACHINE that port discovery reads on Windows.
// The serial-port map: one value per port, its data the port name ("COM5").
constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The FTDI bus driver's enumeration: a key per converter (VID_0403+PID_6001+serial), a key per
// instance below it ("0000"), and in that one's "Device Parameters" the value PortName.
constexpr const char* kFtdiBusKey = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";

// Both read below HKEY_LOCAL_MACHINE\<key> and append the names as stored, unsorted.
// False, with nothing appended, when the key cannot be opened (absent, or refused).
bool readSerialCommPorts(const std::string& key, std::vector<std::string>& out);
bool readFtdiBusPorts(const std::string& key, std::vector<std::string>& out);

}  // namespace rs485
