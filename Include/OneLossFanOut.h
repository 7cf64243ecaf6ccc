#pragma once

#include <atomic>
#include <initializer_list>

#include "journal/FanOutListener.h"

// The window's fan-out of the engine's events, which tells one loss of the converter once.
//
// A command list and the polling thread may both meet the dead port before the window has
// stopped polling (a reset to all just before the converter is pulled): each reports the loss,
// and the journal would get two rows and the alarm list two raises of one fault. The first
// report goes through; the later ones of the same link are dropped until rearm(), which the
// window calls once it has opened a link again.
class OneLossFanOut : public journal::FanOutListener {
public:
    OneLossFanOut(std::initializer_list<zorvel_system::SystemEventListener*> listeners)
        : journal::FanOutListener(listeners) {}

    void onDisconnect(const zorvel_system::SystemEvent& event) override {
        if (!lossTold.exchange(true)) {
            journal::FanOutListener::onDisconnect(event);
        }
    }

    // Only with the link open again: a report of the old loss could not come after it.
    void rearm() { lossTold.store(false); }

private:
    std::atomic<bool> lossTold{false};
};
