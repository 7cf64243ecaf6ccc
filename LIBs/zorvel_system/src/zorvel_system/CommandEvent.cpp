/*
 * Builds the text of a command event from the command's bytes and the confirmation, and hands it
 * with time and address to DeviceEvent.
 */
#include "zorvel_system/CommandEvent.h"

namespace zorvel_system {

namespace {

// With "C5 01 93 20" and a confirmation the text ends in " (C5 01 93 20) - OK"; empty bytes leave
// out the brackets too.
std::string composeText(bool confirmed, const std::string& bytes) {
    std::string text = "Отправка команды";
    if (!bytes.empty()) {
        text += " (" + bytes + ")";
    }
    if (confirmed) {
        text += " - OK";
    }
    return text;
}

}  // namespace

CommandEvent::CommandEvent() : reset_(0), confirmed_(0) {}

CommandEvent::CommandEvent(int address, bool reset, bool confirmed, const std::string& bytes)
    : CommandEvent(std::time(nullptr), address, reset, confirmed, bytes) {}

CommandEvent::CommandEvent(std::time_t time, int address, bool reset, bool confirmed,
                           const std::string& bytes)
    : DeviceEvent(time, composeText(confirmed, bytes), address),
      reset_(reset ? 1 : 0),
      confirmed_(confirmed ? 1 : 0) {}

CommandEvent::~CommandEvent() = default;

}  // namespace zorvel_system
