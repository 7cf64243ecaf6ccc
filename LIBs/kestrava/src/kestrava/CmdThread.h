#pragma once

#include <vector>

#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Command.h"
#include "zorvel_system/SystemControl.h"

namespace kestrava {

// One command operation of the monitor, run once in a thread of its own: a single command goes
// out as it is; a command to several devices goes out once per target address, all under one
// hold of the system control, so no poll and no other command comes between them. The object
// carries its own copy of the command, and its place in the queue, taken when it is made: when a
// list queued before it has met the lost converter, it sends nothing.
class CmdThread {
public:
    CmdThread(zorvel_system::SystemControl* control, const zorvel_protocol::oldp::Command& command);
    CmdThread(zorvel_system::SystemControl* control, const zorvel_protocol::newp::Command& command);
    // A command to every address of the list. An empty list sends nothing: there is no device
    // to send to, and the address the frame happens to carry is not a target.
    CmdThread(zorvel_system::SystemControl* control, const zorvel_protocol::oldp::Command& command,
              std::vector<int> addresses);
    CmdThread(zorvel_system::SystemControl* control, const zorvel_protocol::newp::Command& command,
              std::vector<int> addresses);
    virtual ~CmdThread();

    virtual void operator()();

private:
    template <class Command>
    void sendToAll(Command command) const;

    zorvel_system::SystemControl* control;
    zorvel_protocol::oldp::Command oldCommand;
    zorvel_protocol::newp::Command newCommand;
    bool isNew;
    bool toAll;
    std::vector<int> addresses;
    zorvel_system::SystemControl::Ticket ticket;
};

}  // namespace kestrava
