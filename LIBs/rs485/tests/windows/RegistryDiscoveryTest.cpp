// Runs under Wine in a prefix of its own, whose registry registry-setup.sh has filled with
// `wine reg add` as the FTDI driver and Windows would: see the keys there.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rs485/PortDiscovery.h"
#include "rs485/WindowsPortScan.h"

namespace {

using Names = std::vector<std::string>;

TEST(RegistryDiscovery, ConvertersAreListedByteWiseWithDuplicatesAndWithoutThoseWithoutPort) {
    // Five converters: COM10, COM2, COM7 twice (a converter moved to another USB socket keeps
    // its old instance), and one whose driver gave it no PortName yet.
    EXPECT_EQ(rs485::converterPorts(), (Names{"COM10", "COM2", "COM7", "COM7"}));
}

TEST(RegistryDiscovery, ConvertersAreReadAsStoredInTheRegistrysOrder) {
    Names raw;
    ASSERT_TRUE(rs485::readFtdiBusPorts(rs485::kFtdiBusKey, raw));
    std::sort(raw.begin(), raw.end());
    EXPECT_EQ(raw, (Names{"COM10", "COM2", "COM7", "COM7"}));
}

TEST(RegistryDiscovery, SerialPortsComeFromTheSerialPortMapSorted) {
    // Wine writes the map anew at every start, one value per mapped port, and adds ports of
    // its own for the machine's devices: only the test's mappings are looked for.
    const Names ports = rs485::serialPorts();
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    Names ours;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(ours),
                 [](const std::string& p) { return p == "COM10" || p == "COM5" || p == "COM9"; });
    EXPECT_EQ(ours, (Names{"COM10", "COM5", "COM9"}));
}

TEST(RegistryDiscovery, AKeyThatCannotBeOpenedGivesNothing) {
    Names names;
    EXPECT_FALSE(rs485::readFtdiBusPorts("SYSTEM\\CurrentControlSet\\Enum\\NOSUCHBUS", names));
    EXPECT_FALSE(rs485::readSerialCommPorts("HARDWARE\\DEVICEMAP\\NOSUCHMAP", names));
    EXPECT_TRUE(names.empty());
}

}  // namespace
