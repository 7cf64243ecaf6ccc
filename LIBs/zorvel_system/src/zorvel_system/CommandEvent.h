#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "zorvel_system/DeviceEvent.h"

namespace zorvel_system {

// A command sent to a device. `bytes` is the command in hexadecimal, empty when commands are
// not being printed; the text shows it and whether the device confirmed.
class CommandEvent : public DeviceEvent {
public:
    CommandEvent();
    CommandEvent(int address, bool reset, bool confirmed, const std::string& bytes);
    CommandEvent(std::time_t time, int address, bool reset, bool confirmed,
                 const std::string& bytes);
    CommandEvent(const CommandEvent&) = default;
    CommandEvent& operator=(const CommandEvent&) = default;
    ~CommandEvent() override;

    bool reset() const { return reset_ != 0; }
    bool confirmed() const { return confirmed_ != 0; }

private:
    uint8_t reset_;
    uint8_t confirmed_;
};

}  // namespace zorvel_system
