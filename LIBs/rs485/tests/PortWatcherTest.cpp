// Runs under umockdev-wrapper, which shows the process a made-up /sys, /dev and udev, and
// delivers the hotplug events the test sends to the watcher's udev monitor.
#include <umockdev.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "rs485/PortWatcher.h"

namespace {

using namespace std::chrono_literals;

// So long that only a hotplug event or stop() can end a wait before the watchdog does.
constexpr auto kNever = std::chrono::hours(1);
// Far above anything the machine needs; a wait still blocked then is taken as hung.
constexpr auto kWatchdog = 20s;

// The fake /dev answers only for the nodes it holds and lets every other name through to the
// machine's own /dev, where an installer's converter may well be /dev/ttyUSB0: a port the tests
// expect to be absent must have a name no machine has. So the converters' ttys are given a
// name of the tests' own (kestrava-test-ttyUSB0), except where a test needs the kernel's bare name.
const std::string kPrefix = "kestrava-test-";
const std::string kDev = "/dev/" + kPrefix;

// One USB converter: usb device (with or without a serial), interface, tty. The usb-serial
// level between the last two is left out: the fake /sys would keep its bus link after an unplug.
// The tty's name, and so its node's, is `tty` after `prefix`.
std::string converter(const std::string& usbName, const std::string& tty, const std::string& serial,
                      int minor, const std::string& prefix = kPrefix) {
    const std::string usb = "/devices/pci0000:00/usb1/" + usbName;
    const std::string intf = usb + "/" + usbName + ":1.0";
    std::string d = "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
                    "A: idVendor=0403\nA: idProduct=6001\n";
    if (!serial.empty()) {
        d += "A: serial=" + serial + "\n";
    }
    d += "\nP: " + intf + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n" +
         "A: bInterfaceNumber=00\nL: driver=../../../../../bus/usb/drivers/ftdi_sio\n";
    d += "\nP: " + intf + "/tty/" + prefix + tty + "\nN: " + prefix + tty +
         "\nE: SUBSYSTEM=tty\nA: dev=188:" + std::to_string(minor) + "\n\n";
    return d;
}

std::string ttyPath(const std::string& usbName, const std::string& tty) {
    return "/sys/devices/pci0000:00/usb1/" + usbName + "/" + usbName + ":1.0/tty/" + kPrefix + tty;
}

class Machine : public ::testing::Test {
protected:
    void SetUp() override {
        const char* preload = std::getenv("LD_PRELOAD");
        ASSERT_TRUE(preload && std::strstr(preload, "umockdev"))
            << "run this test under umockdev-wrapper";
        bed = umockdev_testbed_new();
    }
    void TearDown() override {
        if (bed) {
            g_object_unref(bed);
        }
    }

    void add(const std::string& description, const std::string& tty = {}) {
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(bed, description.c_str(), &error))
            << (error ? error->message : "");
        if (!tty.empty()) {
            umockdev_testbed_uevent(bed, tty.c_str(), "add");
        }
    }

    // As the kernel does it: the event first, while udev can still read the device.
    void unplug(const std::string& usbName, const std::string& tty) {
        umockdev_testbed_uevent(bed, ttyPath(usbName, tty).c_str(), "remove");
        // The fake /sys drops a device's class link only when that device itself is removed,
        // and keeps its node in /dev, which the kernel would take away. It cannot give the
        // name to another device afterwards, so the tests never reuse one.
        umockdev_testbed_remove_device(bed, ttyPath(usbName, tty).c_str());
        umockdev_testbed_remove_device(bed, ("/sys/devices/pci0000:00/usb1/" + usbName).c_str());
        gchar* root = umockdev_testbed_get_root_dir(bed);
        ::unlink((std::string(root) + kDev + tty).c_str());
        g_free(root);
    }

    UMockdevTestbed* bed = nullptr;
};

// wait() on a thread, which tells when it is about to block.
struct Waiting {
    explicit Waiting(rs485::PortWatcher& watcher) : watcher(watcher) {
        result = std::async(std::launch::async, [&watcher, this] {
            started.set_value();
            return watcher.wait();
        });
        started.get_future().wait();
    }
    std::optional<std::string> get() {
        if (result.wait_for(kWatchdog) != std::future_status::ready) {
            ADD_FAILURE() << "wait() hung";
            watcher.stop();  // so that the thread can be joined
        }
        return result.get();
    }
    rs485::PortWatcher& watcher;
    std::promise<void> started;
    std::future<std::optional<std::string>> result;
};

TEST_F(Machine, IdentifyPortGivesTheUsbSerialOfAConverterOnly) {
    add(converter("1-1", "ttyUSB0", "A10KX3QF", 0));
    add(converter("1-2", "ttyUSB5", "", 5));
    add(converter("1-6", "ttyUSB3", "C33YY712", 3, ""));
    add("P: /devices/platform/serial8250/tty/ttyS0\nN: ttyS0\nE: SUBSYSTEM=tty\nA: dev=4:64\n");
    struct Case {
        std::string path;
        std::string serial;
    };
    for (const Case& c : {Case{kDev + "ttyUSB0", "A10KX3QF"}, Case{"/dev/ttyUSB3", "C33YY712"},
                          Case{"ttyUSB3", "C33YY712"}, Case{kDev + "ttyUSB5", ""},
                          Case{"/dev/ttyS0", ""}, Case{kDev + "ttyUSB9", ""}}) {
        const rs485::PortIdentity id = rs485::identifyPort(c.path);
        EXPECT_EQ(id.path, c.path);
        EXPECT_EQ(id.usbSerial, c.serial) << c.path;
    }
}

TEST_F(Machine, AConverterThatIsThereIsOpenedByTheGivenName) {
    add(converter("1-1", "ttyUSB3", "A10KX3QF", 3, ""));
    // The bare name is what the connect dialog offers.
    for (const std::string name : {std::string("/dev/ttyUSB3"), std::string("ttyUSB3")}) {
        rs485::PortWatcher watcher(rs485::identifyPort(name), kNever);
        EXPECT_EQ(watcher.wait(), name);
    }
}

// Unplugged from ttyUSB0, the converter comes back as ttyUSB1: the watcher follows the serial.
TEST_F(Machine, AConverterPluggedBackUnderAnotherNameIsFoundByItsSerial) {
    add(converter("1-1", "ttyUSB0", "A10KX3QF", 0));
    const rs485::PortIdentity wanted = rs485::identifyPort(kDev + "ttyUSB0");
    ASSERT_EQ(wanted.usbSerial, "A10KX3QF");
    unplug("1-1", "ttyUSB0");

    rs485::PortWatcher watcher(wanted, kNever);
    Waiting waiting(watcher);
    add(converter("1-4", "ttyUSB1", "A10KX3QF", 1), ttyPath("1-4", "ttyUSB1"));
    EXPECT_EQ(waiting.get(), kDev + "ttyUSB1");
}

// Another converter took the old name while ours was away: it is not the one the bus is on, and
// neither its presence nor its hotplug event ends the wait.
TEST_F(Machine, AStrangerOnTheOldNameIsNotTaken) {
    add(converter("1-3", "ttyUSB2", "B22ZZ901", 2));
    rs485::PortWatcher watcher({kDev + "ttyUSB2", "A10KX3QF"}, 10ms);
    Waiting waiting(watcher);
    umockdev_testbed_uevent(bed, ttyPath("1-3", "ttyUSB2").c_str(), "add");
    std::this_thread::sleep_for(100ms);  // time for a wrong early answer to show
    add(converter("1-4", "ttyUSB1", "A10KX3QF", 1), ttyPath("1-4", "ttyUSB1"));
    EXPECT_EQ(waiting.get(), kDev + "ttyUSB1");
}

// A simulator's link or a by-id link appears with no hotplug event: the path check finds it.
TEST_F(Machine, APathThatAppearsLaterEndsTheWait) {
    char dir[] = "/tmp/kestrava-watch-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string target = std::string(dir) + "/pts";
    const std::string link = std::string(dir) + "/zorvel";
    // A dangling link is no port yet.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    rs485::PortWatcher watcher({link, ""}, 10ms);
    std::atomic<bool> made{false};
    auto result = std::async(std::launch::async, [&] {
        auto path = watcher.wait();
        return std::make_pair(path, made.load());
    });
    std::this_thread::sleep_for(100ms);  // time for a wrong early answer to show
    made = true;
    std::ofstream(target).put('\n');
    ASSERT_EQ(result.wait_for(kWatchdog), std::future_status::ready) << "wait() hung";
    const auto [path, afterTarget] = result.get();
    EXPECT_EQ(path, link);
    EXPECT_TRUE(afterTarget) << "wait() returned before the link led anywhere";

    ::unlink(link.c_str());
    ::unlink(target.c_str());
    ::rmdir(dir);
}

TEST_F(Machine, StopEndsABlockedWaitAndEveryLaterOne) {
    rs485::PortWatcher watcher({kDev + "ttyUSB0", "A10KX3QF"}, kNever);
    Waiting waiting(watcher);
    std::this_thread::sleep_for(50ms);  // let it block in poll
    std::thread([&] { watcher.stop(); }).join();
    EXPECT_EQ(waiting.get(), std::nullopt);

    // Even with the converter there now.
    add(converter("1-1", "ttyUSB0", "A10KX3QF", 0), ttyPath("1-1", "ttyUSB0"));
    EXPECT_EQ(watcher.wait(), std::nullopt);
}

}  // namespace
