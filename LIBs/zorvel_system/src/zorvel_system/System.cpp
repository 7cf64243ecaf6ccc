/*
 * Routes each call for a bus address to its entry in a vector of devices, after one shared range
 * check. update() and wrongProtocol() also hand the caller's EventCreator down; the other changes
 * give the device none.
 */
#include "zorvel_system/System.h"

namespace zorvel_system {

// The vector gets its full size here and is not resized later, so a reference from device() stays
// valid as long as this object.
System::System() : devices(kDeviceCount) {}

System::~System() = default;

void System::update(int address, const StateChangeInfo& info, EventCreator& creator) {
    if (contains(address)) {
        devices[address].update(info, creator);
    }
}

void System::wrongProtocol(int address, bool extendedUsed, EventCreator& creator) {
    if (contains(address)) {
        devices[address].wrongProtocol(extendedUsed, creator);
    }
}

void System::setPresent(int address, bool present) {
    if (contains(address)) {
        devices[address].setPresent(present);
    }
}

void System::resetDevice(int address) {
    if (contains(address)) {
        devices[address].reset();
    }
}

void System::clearAll() {
    for (Device& d : devices) {
        d.clear();
    }
}

Device& System::device(int address) {
    return contains(address) ? devices[address] : outside;
}

const Device& System::device(int address) const {
    return contains(address) ? devices[address] : outside;
}

}  // namespace zorvel_system
