#pragma once

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include "journal/FanOutListener.h"

namespace session {

// The session's fan-out of the engine's events, which tells one loss of the converter once.
//
// A command list and the polling thread may both meet the dead port before polling is stopped
// (a reset to all just before the converter is pulled): each reports the loss, and the journal
// would get two rows and the alarm list two raises of one fault. The first report goes
// through, then `lost` is called (on the same engine thread); the later ones of the same link
// are dropped until rearm(), once a new link is open: a command list still on its way after
// polling stopped meets the closed port at every command, and says so each time.
class OneLossFanOut : public journal::FanOutListener {
public:
    OneLossFanOut(std::vector<zorvel_system::SystemEventListener*> listeners,
                  std::function<void()> lost = {})
        : journal::FanOutListener(std::move(listeners)), lost(std::move(lost)) {}

    void onDisconnect(const zorvel_system::SystemEvent& event) override {
        if (!lossTold.exchange(true)) {
            journal::FanOutListener::onDisconnect(event);
            if (lost) {
                lost();
            }
        }
    }

    // Only once nothing can report the old loss any more.
    void rearm() { lossTold.store(false); }

private:
    std::function<void()> lost;
    std::atomic<bool> lossTold{false};
};

}  // namespace session
