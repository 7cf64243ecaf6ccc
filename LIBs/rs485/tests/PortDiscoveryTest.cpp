// Runs under umockdev-wrapper, which shows the process a made-up /sys and udev.
#include <umockdev.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "rs485/LinuxPortScan.h"
#include "rs485/PortDiscovery.h"

namespace {

// An FTDI converter, a re-branded CH340 converter with an unknown id, an Arduino-like
// CDC-ACM board, a fitted UART, an unfitted one and a virtual console.
constexpr const char* kMachine = R"(P: /devices/pci0000:00/usb1/1-1
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=0403
A: idProduct=6001

P: /devices/pci0000:00/usb1/1-1/1-1:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: bInterfaceNumber=00
L: driver=../../../../../bus/usb/drivers/ftdi_sio

P: /devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB7
E: SUBSYSTEM=usb-serial
L: driver=../../../../../../bus/usb-serial/drivers/ftdi_sio

P: /devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB7/tty/ttyUSB7
N: ttyUSB7
E: SUBSYSTEM=tty
A: dev=188:7

P: /devices/pci0000:00/usb1/1-3
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=1a86
A: idProduct=55d3

P: /devices/pci0000:00/usb1/1-3/1-3:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: bInterfaceNumber=00
L: driver=../../../../../bus/usb/drivers/ch341

P: /devices/pci0000:00/usb1/1-3/1-3:1.0/ttyUSB12
E: SUBSYSTEM=usb-serial
L: driver=../../../../../../bus/usb-serial/drivers/ch341-uart

P: /devices/pci0000:00/usb1/1-3/1-3:1.0/ttyUSB12/tty/ttyUSB12
N: ttyUSB12
E: SUBSYSTEM=tty
A: dev=188:12

P: /devices/pci0000:00/usb1/1-2
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=2341
A: idProduct=0043

P: /devices/pci0000:00/usb1/1-2/1-2:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: bInterfaceNumber=00
L: driver=../../../../../bus/usb/drivers/cdc_acm

P: /devices/pci0000:00/usb1/1-2/1-2:1.0/tty/ttyACM0
N: ttyACM0
E: SUBSYSTEM=tty
A: dev=166:0

P: /devices/platform/serial8250
E: SUBSYSTEM=platform
L: driver=../../../bus/platform/drivers/serial8250

P: /devices/platform/serial8250/tty/ttyS0
N: ttyS0
E: SUBSYSTEM=tty
A: dev=4:64
A: type=4

P: /devices/platform/serial8250/tty/ttyS1
N: ttyS1
E: SUBSYSTEM=tty
A: dev=4:65
A: type=0

P: /devices/virtual/tty/tty0
N: tty0
E: SUBSYSTEM=tty
A: dev=4:0
)";

// Registered as a global environment, so the testbed is filled from kMachine once, before the
// first test, and stays loaded until the last one ends. The tests below only read it; a test that
// added or removed devices here would change what the others see.
class FakeMachine : public ::testing::Environment {
public:
    void SetUp() override {
        // LD_PRELOAD may name several libraries, hence the substring search. A fatal failure in a
        // global SetUp makes gtest skip the tests, so without the wrapper none of them goes on to
        // judge the real machine's ports.
        const char* preload = std::getenv("LD_PRELOAD");
        ASSERT_TRUE(preload && std::strstr(preload, "umockdev"))
            << "run this test under umockdev-wrapper";
        bed = umockdev_testbed_new();
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(bed, kMachine, &error))
            << (error ? error->message : "");
    }
    void TearDown() override {
        // gtest calls TearDown even after SetUp has failed, and bed is still null when the
        // LD_PRELOAD check stopped it.
        if (bed) {
            g_object_unref(bed);
        }
    }

private:
    UMockdevTestbed* bed = nullptr;
};

// Initialising this variable is what registers the environment, before main runs. gtest takes
// ownership of the object and deletes it, so nothing here may.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FakeMachine);

using Names = std::vector<std::string>;

// Reduces a scan to the names that pass the given predicate, sorted so that two scans which met
// the devices in different orders still compare equal.
Names names(const std::vector<rs485::TtyInfo>& ttys, bool (*keep)(const rs485::TtyInfo&)) {
    Names out;
    for (const auto& t : ttys) {
        if (keep(t)) {
            out.push_back(t.name);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The lists are compared as returned, so their order counts too: text order puts ttyUSB12 before
// ttyUSB7. Left out are ttyS1, whose type is 0, and the virtual tty0. ttyACM0 and ttyS0 are serial
// ports but not converters.
TEST(PortDiscovery, ListsHardwarePortsAndPicksOutTheConverters) {
    EXPECT_EQ(rs485::serialPorts(), (Names{"ttyACM0", "ttyS0", "ttyUSB12", "ttyUSB7"}));
    EXPECT_EQ(rs485::converterPorts(), (Names{"ttyUSB12", "ttyUSB7"}));
}

// Runs both scans over the same fake machine and compares them after filtering, so a tty that only
// one of them reports does no harm as long as neither predicate accepts it.
TEST(PortDiscovery, SysfsWalkAgreesWithUdev) {
    std::vector<rs485::TtyInfo> viaUdev, viaSysfs;
    ASSERT_TRUE(rs485::scanTtysWithUdev(viaUdev));
    ASSERT_TRUE(rs485::scanTtysInSysfs("/sys", viaSysfs));
    EXPECT_EQ(names(viaSysfs, rs485::isSerialPort), names(viaUdev, rs485::isSerialPort));
    EXPECT_EQ(names(viaSysfs, rs485::isConverterPort), names(viaUdev, rs485::isConverterPort));
    for (const auto& t : viaSysfs) {
        if (t.name == "ttyUSB7") {
            // The ids are attributes of the usb device 1-1, several levels above the tty, so the
            // sysfs walk has to climb to find them. They are compared as text, with the leading
            // zero kept.
            EXPECT_EQ(t.vendorId, "0403");
            EXPECT_EQ(t.productId, "6001");
            EXPECT_EQ(t.driver, "ftdi_sio");
        }
    }
}

// Feeds hand-made TtyInfo values to the two predicates, so no scan is involved and each rule can
// be tried alone.
TEST(PortDiscovery, ConverterRulesByDriverOrKnownId) {
    using rs485::TtyInfo;
    struct Case {
        TtyInfo tty;
        bool serial, converter;
    };
    // ttyUSB1 has only a generic driver and passes by its id, here in upper case. ttyUSB2 is on
    // USB too, yet neither its drivers nor its id make it a converter. ttyUSB3 has the driver and
    // id of ttyUSB0, but the false in its second field rules it out on both counts.
    const Case cases[] = {
        {{"ttyUSB0", true, "", "ftdi_sio", "ftdi_sio", "0403", "6001"}, true, true},
        {{"ttyUSB1", true, "", "usbserial_generic", "", "10C4", "EA60"}, true, true},
        {{"ttyUSB2", true, "", "option1", "option", "12d1", "1001"}, true, false},
        {{"ttyACM0", true, "", "cdc_acm", "cdc_acm", "2341", "0043"}, true, false},
        {{"ttyS3", true, "0", "serial8250", "", "", ""}, false, false},
        {{"ttyAMA0", true, "", "uart-pl011", "", "", ""}, true, false},
        {{"tty1", false, "", "", "", "", ""}, false, false},
        {{"ttyUSB3", false, "", "ftdi_sio", "", "0403", "6001"}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rs485::isSerialPort(c.tty), c.serial) << c.tty.name;
        EXPECT_EQ(rs485::isConverterPort(c.tty), c.converter) << c.tty.name;
    }
}

}  // namespace
