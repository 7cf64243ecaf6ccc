#pragma once

#include <cstdint>

#include "journal/Entry.h"
#include "zorvel_system/SystemEventListener.h"

namespace journal {

class Journal;

// The row of an event as the given callback received it. The event's stamp has whole seconds;
// `nowMs` supplies the milliseconds when it falls in the same second, so that rows of one
// second keep their order in time as well as in id.
Entry entryFor(const char* kind, const zorvel_system::SystemEvent& event, std::int64_t nowMs);

// Records every event of the engine into a journal, each callback under its kind. The current
// address is progress, not an event, and is not recorded.
class JournalListener : public zorvel_system::SystemEventListener {
public:
    explicit JournalListener(Journal& journal);

    void onSystemMessage(const zorvel_system::SystemEvent& event) override;
    void onDisconnect(const zorvel_system::SystemEvent& event) override;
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
    void record(const char* kind, const zorvel_system::SystemEvent& event);

    Journal& journal;
};

}  // namespace journal
