#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zorvel_sim {

// A simulated installation: the devices at the start and a timeline of line commands. The file
// format is described in scenarios/README.md.
struct Scenario {
    struct Step {
        double atSeconds = 0;
        double everySeconds = 0;  // 0: once
        std::vector<std::string> commands;
    };

    std::string description;
    std::vector<std::string> setup;  // `add` commands for the devices at the start
    std::vector<Step> timeline;
    double durationSeconds = -1;  // < 0: not given

    // Parses and checks a scenario: every command is tried on a scratch installation, so a
    // misspelt state or a device that is never added is reported here, not in the middle of a run.
    static std::optional<Scenario> fromJson(const std::string& text, std::string* error);
    static std::optional<Scenario> load(const std::string& path, std::string* error);

    // When the scenario is over, in seconds after the start; < 0 when it never ends.
    double endSeconds() const;
};

}  // namespace zorvel_sim
