/*
 * Sends one command, or one command to a list of addresses, through the system control.
 * Construction copies the command and takes a ticket; the later call picks the old or new protocol
 * and passes that same ticket on.
 */
#include "kestrava/CmdThread.h"

#include <utility>

#include "zorvel_system/SystemControl.h"

namespace kestrava {

namespace {

// Lets the constructors accept a null control: no place is queued, and the call operator then
// returns at once.
zorvel_system::SystemControl::Ticket queued(zorvel_system::SystemControl* control) {
    return control != nullptr ? control->queueList() : zorvel_system::SystemControl::kNoTicket;
}

}  // namespace

// The ticket is taken here, not when the thread runs, so the order of construction decides the
// place in the queue.
CmdThread::CmdThread(zorvel_system::SystemControl* control,
                     const zorvel_protocol::oldp::Command& command)
    : control(control), oldCommand(command), isNew(false), toAll(false), ticket(queued(control)) {}

CmdThread::CmdThread(zorvel_system::SystemControl* control,
                     const zorvel_protocol::newp::Command& command)
    : control(control), newCommand(command), isNew(true), toAll(false), ticket(queued(control)) {}

CmdThread::CmdThread(zorvel_system::SystemControl* control,
                     const zorvel_protocol::oldp::Command& command, std::vector<int> addresses)
    : control(control),
      oldCommand(command),
      isNew(false),
      toAll(true),
      addresses(std::move(addresses)),
      ticket(queued(control)) {}

CmdThread::CmdThread(zorvel_system::SystemControl* control,
                     const zorvel_protocol::newp::Command& command, std::vector<int> addresses)
    : control(control),
      newCommand(command),
      isNew(true),
      toAll(true),
      addresses(std::move(addresses)),
      ticket(queued(control)) {}

CmdThread::~CmdThread() = default;

void CmdThread::operator()() {
    if (control == nullptr) {
        return;
    }
    if (toAll) {
        if (isNew) {
            sendToAll(newCommand);
        } else {
            sendToAll(oldCommand);
        }
    } else if (isNew) {
        control->sendCommand(newCommand, ticket);
    } else {
        control->sendCommand(oldCommand, ticket);
    }
}

// Takes the command by value: the copy is readdressed for each target while the member stays as
// given.
template <class Command>
void CmdThread::sendToAll(Command command) const {
    if (addresses.empty()) {
        return;
    }
    std::vector<Command> commands;
    commands.reserve(addresses.size());
    for (int address : addresses) {
        command.setAddress(static_cast<unsigned>(address));
        // Must follow the address change, so that the CRC matches the frame sent.
        command.updateCrc();
        commands.push_back(command);
    }
    control->sendCommands(commands, ticket);
}

}  // namespace kestrava
