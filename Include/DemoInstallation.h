#pragma once

#include <QString>
#include <memory>
#include <string>

#include "PortLists.h"

namespace zorvel_sim {
class Simulator;
}

// The simulated installation of the demo: the simulator's devices behind a pseudo-terminal in
// this process, playing a scenario, by default the one built into the program.
class DemoInstallation {
public:
    DemoInstallation();
    ~DemoInstallation();
    DemoInstallation(const DemoInstallation&) = delete;
    DemoInstallation& operator=(const DemoInstallation&) = delete;

    // An empty path plays the built-in scenario. On failure the error says what went wrong.
    bool start(const QString& scenarioPath, QString* error);
    // The port the monitor opens; empty before the start and while the converter is unplugged.
    std::string port() const;
    // The given ports with this installation's as an attached converter's, for as long as it is
    // plugged in; the installation must outlive the lists.
    PortLists ports(const PortLists& machine) const;
    zorvel_sim::Simulator& simulator();
    // Whether most of the scenario's devices speak the extended variant, to poll them in it.
    bool speaksExtended() const { return extended; }

    static const QString builtInScenario;

private:
    std::unique_ptr<zorvel_sim::Simulator> sim;
    bool extended = false;
};
