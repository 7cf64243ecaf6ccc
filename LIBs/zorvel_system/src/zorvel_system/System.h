#pragma once

#include <vector>

#include "zorvel_system/Device.h"
#include "zorvel_system/StateChangeInfo.h"

namespace zorvel_system {

class EventCreator;

// The devices of every bus address 0 to 127, whichever protocol variant is in use. An address
// outside that range changes nothing; device() gives a stand-in that no operation touches.
class System {
public:
    static constexpr int kDeviceCount = 128;

    System();
    virtual ~System();

    void update(int address, const StateChangeInfo& info, EventCreator& creator);
    void wrongProtocol(int address, bool extendedUsed, EventCreator& creator);
    void setPresent(int address, bool present);
    void resetDevice(int address);
    void clearAll();

    Device& device(int address);
    const Device& device(int address) const;

private:
    static bool contains(int address) { return address >= 0 && address < kDeviceCount; }

    std::vector<Device> devices;
    Device outside;
};

}  // namespace zorvel_system
