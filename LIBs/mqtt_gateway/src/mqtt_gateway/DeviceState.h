#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "alarms/AlarmClass.h"

namespace zorvel_system {
class Device;
}

namespace mqtt_gateway {

using alarms::AlarmClass;

// What `device/<address>` carries: the device's whole state at one moment.
struct DeviceState {
    int address = 0;
    bool present = false;
    bool extendedProtocol = false;
    int type = 0;
    std::string typeText;
    std::array<int, 2> loops{};  // loops 1 and 2, LoopState codes
    std::array<int, 2> lines{};  // lines 3 and 4, LineState codes
    bool tamper = false;
    bool outsFailure = false;
    bool badPower = false;
    bool wrongProtocol = false;
    std::uint64_t crcErrors = 0;  // reported since the monitor started
    AlarmClass alarmClass = AlarmClass::None;
    std::int64_t changedMs = 0;

    // A device that stopped answering keeps what it last said (present false tells that it is
    // the last known state, not the present one): a fire must never read as cleared because
    // nobody answers.
    void keepLastKnown(const DeviceState& known);

    // Everything but the time of the change: a state that compares equal is not republished.
    bool sameAs(const DeviceState& other) const;
};

DeviceState stateOf(int address, const zorvel_system::Device& device, bool extendedProtocol,
                    std::uint64_t crcErrors, std::int64_t changedMs);

// Besides the fields above, `fire`, `alarm` and `fault`: whether any of the device's loops,
// lines or flags is of that class, each on its own, so that a fire does not hide a fault.
std::string stateJson(const DeviceState& state);

// What stateJson wrote, read back (a central console reads the sites' retained states). None
// when it is not such a state: not JSON, no address, an address outside 0-127, or a field of
// the wrong type. Fields a later version adds are passed over; the derived ones (fire, alarm,
// fault, the texts of the codes) are not read back.
std::optional<DeviceState> parseStateJson(const std::string& payload);

// One retained Home Assistant discovery config: its topic and its payload.
struct Discovery {
    std::string topic;
    std::string payload;
};
// Binary sensors fire, alarm, tamper, problem and connectivity of one device, under
// homeassistant/binary_sensor/<site>/ (the site a whole level, for a broker's ACL pattern).
// Every sensor but connectivity is available only while the site is online and the device
// present; connectivity only needs the site.
std::vector<Discovery> discoveryConfigs(const std::string& site, int address);

}  // namespace mqtt_gateway
