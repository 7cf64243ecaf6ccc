#pragma once

#include <QString>
#include <memory>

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
    // The port the monitor opens; empty before the start.
    std::string port() const;
    zorvel_sim::Simulator& simulator();

    static const QString builtInScenario;

private:
    std::unique_ptr<zorvel_sim::Simulator> sim;
};
