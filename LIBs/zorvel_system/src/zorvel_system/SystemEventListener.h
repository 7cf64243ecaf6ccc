#pragma once

#include "zorvel_system/CommandEvent.h"
#include "zorvel_system/DeviceEvent.h"
#include "zorvel_system/LoopLineEvent.h"
#include "zorvel_system/SystemEvent.h"

namespace zorvel_system {

// Everything the engine tells the operator interface. Callbacks run on the polling or command
// thread, all but onSystemMessage with the system control's mutex held: an implementation must
// return promptly and must not call back into the control or the monitor. The events are
// valid only during the call. Every body is empty so that an implementation overrides only
// what it needs.
class SystemEventListener {
public:
    virtual ~SystemEventListener();

    virtual void onSystemMessage(const SystemEvent& event);
    virtual void onDisconnect(const SystemEvent& event);
    virtual void onCurrentAddress(int address);
    virtual void onCommand(const CommandEvent& event);
    virtual void onAnswer(const DeviceEvent& event);
    virtual void onDeviceFound(const DeviceEvent& event);
    virtual void onDeviceLost(const DeviceEvent& event);
    virtual void onWrongProtocol(const DeviceEvent& event);
    virtual void onCrcError(const DeviceEvent& event);
    virtual void onDeviceReset(const DeviceEvent& event);
    virtual void onTamper(const DeviceEvent& event);
    virtual void onOutsFailure(const DeviceEvent& event);
    virtual void onBadPower(const DeviceEvent& event);
    virtual void onLoopChanged(const LoopLineEvent& event);
    virtual void onLineChanged(const LoopLineEvent& event);
    virtual void onDeviceType(const DeviceEvent& event);
};

}  // namespace zorvel_system
