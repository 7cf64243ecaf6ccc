/*
 * Builds the event for a changed loop or line, fixing its text at construction from the number and
 * the state code.
 */
#include "zorvel_system/LoopLineEvent.h"

#include <string>

#include "zorvel_system/Loop.h"
#include "zorvel_system/SignalLine.h"

namespace zorvel_system {

namespace {

// Only 3 and 4 get the line wording; any other number reads as a loop. Code 3 is thus "сработала"
// for number 3 but "обрыв" for number 1. A negative state turns into a huge unsigned value, which
// stateText words as unknown.
std::string composeText(int number, int state) {
    const auto code = static_cast<unsigned>(state);
    if (number == 3 || number == 4) {
        return "Линия сигнализации " + std::to_string(number) + " - " + SignalLine::stateText(code);
    }
    return "Шлейф " + std::to_string(number) + " - " + Loop::stateText(code);
}

}  // namespace

LoopLineEvent::LoopLineEvent() : number_(0), state_(0) {}

LoopLineEvent::LoopLineEvent(int address, int number, int state)
    : LoopLineEvent(std::time(nullptr), address, number, state) {}

LoopLineEvent::LoopLineEvent(std::time_t time, int address, int number, int state)
    : DeviceEvent(time, composeText(number, state), address), number_(number), state_(state) {}

LoopLineEvent::~LoopLineEvent() = default;

}  // namespace zorvel_system
