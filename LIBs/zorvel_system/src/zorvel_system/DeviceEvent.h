#pragma once

#include <ctime>
#include <string>

#include "zorvel_system/SystemEvent.h"

namespace zorvel_system {

// An event of one bus address; its log line names the address.
class DeviceEvent : public SystemEvent {
public:
    DeviceEvent();
    DeviceEvent(std::string text, int address);
    DeviceEvent(std::time_t time, std::string text, int address);
    DeviceEvent(const DeviceEvent&) = default;
    DeviceEvent& operator=(const DeviceEvent&) = default;
    ~DeviceEvent() override;
    std::string toString() const override;

    int address() const { return address_; }

private:
    int address_;
};

}  // namespace zorvel_system
