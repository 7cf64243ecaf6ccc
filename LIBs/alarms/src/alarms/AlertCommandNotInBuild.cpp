// The alert program of the Windows build, which does not run one yet: its time limit ends a
// POSIX process group, and a Windows program and what it starts would need a job object of
// their own. The monitors refuse the option first; an event that gets here all the same is
// reported as a program that could not be started, never silently dropped.
#include <string>
#include <vector>

#include "alarms/AlertCommand.h"
#include "alarms/AlertCommandPlatform.h"
#include "zorvel_system/MessageId.h"

namespace alarms {

std::vector<std::string> platform::inheritedEnvironment() {
    return {};
}

void AlertCommand::runOne(const AlertEvent& event) {
    (void)event;
    say({zorvel_system::message::AlertNotStarted, {options.program, "not in this build"}});
}

}  // namespace alarms
