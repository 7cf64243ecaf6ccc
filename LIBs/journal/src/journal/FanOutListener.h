#pragma once

#include <initializer_list>
#include <vector>

#include "zorvel_system/SystemEventListener.h"

namespace journal {

// Passes every callback to each listener in the order given: the journal first, so that the
// display after it never shows an event that is not yet on disk. The listeners are not owned
// and must outlive the fan-out; the list is fixed at construction, so calls need no lock.
class FanOutListener : public zorvel_system::SystemEventListener {
public:
    explicit FanOutListener(std::vector<zorvel_system::SystemEventListener*> listeners);
    FanOutListener(std::initializer_list<zorvel_system::SystemEventListener*> listeners);

    void onSystemMessage(const zorvel_system::SystemEvent& event) override;
    void onDisconnect(const zorvel_system::SystemEvent& event) override;
    void onCurrentAddress(int address) override;
    void onCommand(const zorvel_system::CommandEvent& event) override;
    void onAnswer(const zorvel_system::DeviceEvent& event) override;
    void onDeviceFound(const zorvel_system::DeviceEvent& event) override;
    void onDeviceLost(const zorvel_system::DeviceEvent& event) override;
    void onWrongProtocol(const zorvel_system::DeviceEvent& event) override;
    void onCrcError(const zorvel_system::DeviceEvent& event) override;
    void onDeviceReset(const zorvel_system::DeviceEvent& event) override;
    void onTamper(const zorvel_system::DeviceEvent& event) override;
    void onOutsFailure(const zorvel_system::DeviceEvent& event) override;
    void onBadPower(const zorvel_system::DeviceEvent& event) override;
    void onLoopChanged(const zorvel_system::LoopLineEvent& event) override;
    void onLineChanged(const zorvel_system::LoopLineEvent& event) override;
    void onDeviceType(const zorvel_system::DeviceEvent& event) override;

private:
    std::vector<zorvel_system::SystemEventListener*> listeners;
};

}  // namespace journal
