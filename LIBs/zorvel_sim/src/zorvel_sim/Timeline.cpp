/*
 * Keeps one next due time per scenario step, in a second vector with the same indexes, and hands
 * out the commands of the steps whose time has come. Taking a step also moves its time on, or
 * retires it with a negative one.
 */
#include "zorvel_sim/Timeline.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorvel_sim {

Timeline::Timeline(std::vector<Scenario::Step> steps) : steps_(std::move(steps)) {
    for (const Scenario::Step& step : steps_) {
        next_.push_back(step.atSeconds);
    }
}

std::vector<std::string> Timeline::takeDue(double nowSeconds) {
    std::vector<std::pair<double, std::size_t>> due;
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        if (next_[i] >= 0 && next_[i] <= nowSeconds) {
            due.emplace_back(next_[i], i);
        }
    }
    std::sort(due.begin(), due.end());
    std::vector<std::string> commands;
    for (const auto& [time, i] : due) {
        const Scenario::Step& step = steps_[i];
        commands.insert(commands.end(), step.commands.begin(), step.commands.end());
        if (step.everySeconds > 0) {
            // Skips whole periods to stay on the step's rhythm: due 3.5, every 2, now 10 gives 3.5
            // + 2 * (3 + 1) = 11.5.
            next_[i] = time + step.everySeconds *
                                  (std::floor((nowSeconds - time) / step.everySeconds) + 1);
        } else {
            next_[i] = -1;
        }
    }
    return commands;
}

double Timeline::nextSeconds() const {
    double next = -1;
    for (double t : next_) {
        if (t >= 0 && (next < 0 || t < next)) {
            next = t;
        }
    }
    return next;
}

}  // namespace zorvel_sim
