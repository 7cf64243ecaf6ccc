/*
 * Tells whether a received frame accepts a command.
 */
#include "zorvel_protocol/Confirmation.h"

namespace zorvel_protocol {

Confirmation::~Confirmation() = default;

bool Confirmation::isAccepted() const {
    // The mask drops the ninth bit, so 0x150 passes too; an empty frame is refused before front().
    return !words.empty() && (words.front() & 0xFF) == COMMAND_ACK;
}

}  // namespace zorvel_protocol
