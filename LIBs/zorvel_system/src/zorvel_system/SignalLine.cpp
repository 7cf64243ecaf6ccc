/*
 * Keeps the last known state of a signal line, reports real changes through the creator, and words
 * state codes for display.
 */
#include "zorvel_system/SignalLine.h"

#include <array>

#include "zorvel_system/EventCreator.h"
#include "zorvel_system/States.h"

namespace zorvel_system {

namespace {

// A line "сработала" (feminine), unlike a loop, which "сработал".
const std::array<const char*, 4> kTexts = {"неизвестно", "норма", "неисправность", "сработала"};

}  // namespace

SignalLine::SignalLine(int number, int state) : number_(number), state_(state) {}

SignalLine::~SignalLine() = default;

// Unknown and repeated states return early, so the creator hears only of changes; the new state is
// stored first because the creator is handed this line.
void SignalLine::setState(int state, EventCreator& creator) {
    if (state == static_cast<int>(LineState::Unknown) || state == state_) {
        return;
    }
    state_ = state;
    creator.lineChanged(*this);
}

std::string SignalLine::stateText(unsigned code) {
    return code < kTexts.size() ? kTexts[code] : kTexts[0];
}

}  // namespace zorvel_system
