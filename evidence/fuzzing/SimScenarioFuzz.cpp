// Scenario files from random text. A scenario that loads has been tried whole on a scratch
// installation, so its set-up and every step must run again without a refusal. A text that is
// no JSON is refused with the line and column of the mistake, and that place is in the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Check.h"
#include "zorvel_sim/Bus.h"
#include "zorvel_sim/Scenario.h"
#include "zorvel_sim/Timeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const bool json = nlohmann::json::accept(text);

    std::string error;
    const std::optional<zorvel_sim::Scenario> scenario =
        zorvel_sim::Scenario::fromJson(text, &error);
    if (!scenario) {
        FUZZ_CHECK(!error.empty());
        if (!json) {
            std::size_t line = 0;
            std::size_t column = 0;
            FUZZ_CHECK(std::sscanf(error.c_str(), "line %zu, column %zu: ", &line, &column) == 2);
            FUZZ_CHECK(line >= 1 && line <= 1 + static_cast<std::size_t>(
                                                    std::count(text.begin(), text.end(), '\n')));
            FUZZ_CHECK(column >= 1 && column <= text.size() + 1);
        }
        return 0;
    }
    // No scenario without well-formed JSON.
    FUZZ_CHECK(json);

    zorvel_sim::Bus bus;
    bus.setTraceCapacity(0);
    for (const std::string& command : scenario->setup) {
        FUZZ_CHECK(bus.execute(command, 0).ok);
    }
    // One pass of every step in time order, as the check on loading ran them, must be accepted.
    std::vector<zorvel_sim::Scenario::Step> once = scenario->timeline;
    for (zorvel_sim::Scenario::Step& step : once) {
        step.everySeconds = 0;
    }
    zorvel_sim::Timeline pass(once);
    std::size_t commands = 0;
    for (double next = pass.nextSeconds(); next >= 0; next = pass.nextSeconds()) {
        for (const std::string& command : pass.takeDue(next)) {
            FUZZ_CHECK(bus.execute(command, next * 1000).ok);
            ++commands;
        }
        bus.takeEffects();
    }
    std::size_t listed = 0;
    for (const zorvel_sim::Scenario::Step& step : scenario->timeline) {
        listed += step.commands.size();
    }
    FUZZ_CHECK(commands == listed);

    // The repeating timeline never goes back in time.
    zorvel_sim::Timeline timeline(scenario->timeline);
    double last = -1;
    for (int turn = 0; turn < 64; ++turn) {
        const double next = timeline.nextSeconds();
        if (next < 0) {
            break;
        }
        FUZZ_CHECK(next >= last);
        last = next;
        timeline.takeDue(next);
    }
    return 0;
}
