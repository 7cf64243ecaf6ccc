/*
 * Keeps the last known state of a loop, reports real changes through the creator, and words state
 * codes for display.
 */
#include "zorvel_system/Loop.h"

#include <array>

#include "zorvel_system/EventCreator.h"
#include "zorvel_system/States.h"

namespace zorvel_system {

namespace {

// Indexed by the LoopState code, so the order must follow that enumeration: code 3 (Break) gives
// "обрыв".
const std::array<const char*, 11> kTexts = {
    "неизвестно", "норма",    "неисправность", "обрыв",     "короткое замыкание", "внимание",
    "пожар",      "сработал", "блокировка",    "включение", "отключён",
};

}  // namespace

Loop::Loop(int number, int state) : number_(number), state_(state) {}

Loop::~Loop() = default;

void Loop::setState(int state, EventCreator& creator) {
    if (state == static_cast<int>(LoopState::Unknown) || state == state_) {
        return;
    }
    // Stored before the report, because the creator receives this loop and would otherwise read
    // the old state.
    state_ = state;
    creator.loopChanged(*this);
}

std::string Loop::stateText(unsigned code) {
    return code < kTexts.size() ? kTexts[code] : kTexts[0];
}

}  // namespace zorvel_system
