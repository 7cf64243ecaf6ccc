/*
 * Adds a bus address to a system event and puts it in the log line, as in "[time] адрес 5: text".
 * The constructors without a time take the current one.
 */
#include "zorvel_system/DeviceEvent.h"

#include <utility>

namespace zorvel_system {

// Address 0 and an empty text stand in until a real event is assigned.
DeviceEvent::DeviceEvent() : DeviceEvent(std::time(nullptr), std::string(), 0) {}

DeviceEvent::DeviceEvent(std::string text, int address)
    : DeviceEvent(std::time(nullptr), std::move(text), address) {}

DeviceEvent::DeviceEvent(std::time_t time, std::string text, int address)
    : SystemEvent(time, std::move(text)), address_(address) {}

DeviceEvent::~DeviceEvent() = default;

std::string DeviceEvent::toString() const {
    return "[" + timeText(time()) + "] адрес " + std::to_string(address_) + ": " + text();
}

}  // namespace zorvel_system
