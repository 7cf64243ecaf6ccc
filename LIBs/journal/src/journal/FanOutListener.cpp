/*
 * Forwards each callback by calling the same method on the listeners one after another, in the
 * caller's thread. A callback returns only when the last listener has, so a slow one holds up
 * those behind it and the caller as well. They all get the same event object by const reference.
 * An exception from a listener leaves the loop, and the ones after it do not get that event.
 */
#include "journal/FanOutListener.h"

#include <utility>

namespace journal {

using namespace zorvel_system;

// Takes over the vector of pointers. None may be null, since the loops call through them
// unchecked.
FanOutListener::FanOutListener(std::vector<SystemEventListener*> listeners)
    : listeners(std::move(listeners)) {}

// Copies the pointers, because the array behind an initializer_list need not outlive the call.
FanOutListener::FanOutListener(std::initializer_list<SystemEventListener*> listeners)
    : listeners(listeners) {}

// With an empty list this and the other callbacks do nothing.
void FanOutListener::onCurrentAddress(int address) {
    for (SystemEventListener* l : listeners) {
        l->onCurrentAddress(address);
    }
}
void FanOutListener::onSystemMessage(const SystemEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onSystemMessage(event);
    }
}
void FanOutListener::onDisconnect(const SystemEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onDisconnect(event);
    }
}
void FanOutListener::onCommand(const CommandEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onCommand(event);
    }
}
void FanOutListener::onAnswer(const DeviceEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onAnswer(event);
    }
}
void FanOutListener::onDeviceFound(const DeviceEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onDeviceFound(event);
    }
}
void FanOutListener::onDeviceLost(const DeviceEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onDeviceLost(event);
    }
}
void FanOutListener::onWrongProtocol(const DeviceEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onWrongProtocol(event);
    }
}
void FanOutListener::onCrcError(const DeviceEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onCrcError(event);
    }
}
void FanOutListener::onDeviceReset(const DeviceEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onDeviceReset(event);
    }
}
void FanOutListener::onTamper(const DeviceEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onTamper(event);
    }
}
void FanOutListener::onOutsFailure(const DeviceEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onOutsFailure(event);
    }
}
void FanOutListener::onBadPower(const DeviceEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onBadPower(event);
    }
}
void FanOutListener::onLoopChanged(const LoopLineEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onLoopChanged(event);
    }
}
void FanOutListener::onLineChanged(const LoopLineEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onLineChanged(event);
    }
}
// A callback added to SystemEventListener needs a loop like this here too, or the listeners do not
// hear of it.
void FanOutListener::onDeviceType(const DeviceEvent& event) {
    for (SystemEventListener* l : listeners) {
        l->onDeviceType(event);
    }
}

}  // namespace journal
