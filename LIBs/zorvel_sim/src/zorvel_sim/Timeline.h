#pragma once

#include <string>
#include <vector>

#include "zorvel_sim/Scenario.h"

namespace zorvel_sim {

// Which scenario commands are due when.
class Timeline {
public:
    explicit Timeline(std::vector<Scenario::Step> steps = {});

    // The commands due at or before `nowSeconds`, in time order (file order for equal times). A
    // repeating step whose turns were missed fires once and continues at its next turn.
    std::vector<std::string> takeDue(double nowSeconds);

    // When the next step is due; < 0 when none is left.
    double nextSeconds() const;

private:
    std::vector<Scenario::Step> steps_;
    std::vector<double> next_;  // < 0: done
};

}  // namespace zorvel_sim
