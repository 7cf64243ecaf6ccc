#pragma once

#include <string>
#include <vector>

// What of the alert program is the platform's: the environment it inherits here, and
// AlertCommand::runOne, which starts it, waits for it within the time limit and reports how it
// ended. One file per platform, picked by CMake.
namespace alarms::platform {

// The monitor's environment as it is now (NAME=value each), less what the program must not
// get from the monitor.
std::vector<std::string> inheritedEnvironment();

}  // namespace alarms::platform
