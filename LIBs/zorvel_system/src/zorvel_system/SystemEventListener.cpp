/*
 * Supplies the virtual destructor and the do-nothing defaults that run for callbacks an
 * implementation leaves out.
 */
#include "zorvel_system/SystemEventListener.h"

namespace zorvel_system {

// As the first virtual function defined outside the class, it makes compilers that follow the
// Itanium ABI emit the vtable in this file.
SystemEventListener::~SystemEventListener() = default;

// A callback added to the class needs a body here too, or the vtable refers to an undefined
// function and linking fails.
void SystemEventListener::onSystemMessage(const SystemEvent&) {}
void SystemEventListener::onDisconnect(const SystemEvent&) {}
void SystemEventListener::onCurrentAddress(int) {}
void SystemEventListener::onCommand(const CommandEvent&) {}
void SystemEventListener::onAnswer(const DeviceEvent&) {}
void SystemEventListener::onDeviceFound(const DeviceEvent&) {}
void SystemEventListener::onDeviceLost(const DeviceEvent&) {}
void SystemEventListener::onWrongProtocol(const DeviceEvent&) {}
void SystemEventListener::onCrcError(const DeviceEvent&) {}
void SystemEventListener::onDeviceReset(const DeviceEvent&) {}
void SystemEventListener::onTamper(const DeviceEvent&) {}
void SystemEventListener::onOutsFailure(const DeviceEvent&) {}
void SystemEventListener::onBadPower(const DeviceEvent&) {}
void SystemEventListener::onLoopChanged(const LoopLineEvent&) {}
void SystemEventListener::onLineChanged(const LoopLineEvent&) {}
void SystemEventListener::onDeviceType(const DeviceEvent&) {}

}  // namespace zorvel_system
