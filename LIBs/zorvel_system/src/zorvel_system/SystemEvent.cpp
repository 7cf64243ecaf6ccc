/*
 * Stamps a text with a time and renders the two as one log line. The constructors without a time
 * take the current one and delegate to the third; toString() formats the stamp when it is called,
 * not when the event is made.
 */
#include "zorvel_system/SystemEvent.h"

#include <iomanip>
#include <sstream>
#include <utility>

namespace zorvel_system {

SystemEvent::SystemEvent() : SystemEvent(std::time(nullptr), std::string()) {}

SystemEvent::SystemEvent(std::string text) : SystemEvent(std::time(nullptr), std::move(text)) {}

SystemEvent::SystemEvent(std::time_t time, std::string text)
    : time_(time), text_(std::move(text)) {}

SystemEvent::~SystemEvent() = default;

void SystemEvent::setMessage(std::string id, std::vector<std::string> arguments) {
    // Both are replaced together, so a call without arguments also drops those of an earlier call.
    messageId_ = std::move(id);
    arguments_ = std::move(arguments);
}

std::string SystemEvent::toString() const {
    return "[" + timeText(time_) + "] " + text_;
}

std::string SystemEvent::timeText(std::time_t time) {
    // localtime() shares one buffer between threads; events are rendered on engine and GUI threads.
    std::tm local{};
    localtime_r(&time, &local);
    std::ostringstream out;
    out << std::put_time(&local, "%c");
    return out.str();
}

}  // namespace zorvel_system
