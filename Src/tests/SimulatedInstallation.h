#pragma once

#include <QtGlobal>
#include <string>
#include <vector>

#include "PortLists.h"
#include "zorvel_sim/Simulator.h"

// The simulated installation a window test connects to: started with the given devices, or the
// test program ends there, since nothing after it could mean anything.
inline void startInstallation(zorvel_sim::Simulator& sim, const std::vector<std::string>& devices) {
    std::string error;
    if (!sim.start(&error)) {
        qFatal("the simulator did not start: %s", error.c_str());
    }
    for (const std::string& device : devices) {
        sim.execute("add " + device);
    }
}

// The simulator's port as the only converter and the only serial port the window finds.
inline PortLists onlyPort(const std::string& port) {
    return PortLists{[port] { return std::vector<std::string>{port}; },
                     [port] { return std::vector<std::string>{port}; }};
}
