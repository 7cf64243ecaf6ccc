// Scenario files from random text. A scenario that loads has been tried whole on a scratch
// installation, so its set-up and every step must run again without a refusal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Check.h"
#include "zorvel_sim/Bus.h"
#include "zorvel_sim/JsonParser.h"
#include "zorvel_sim/Scenario.h"
#include "zorvel_sim/Timeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    std::string jsonError;
    const bool json = zorvel_sim::JsonParser::parse(text, &jsonError).has_value();
    FUZZ_CHECK(json || !jsonError.empty());

    std::string error;
    const std::optional<zorvel_sim::Scenario> scenario =
        zorvel_sim::Scenario::fromJson(text, &error);
    if (!scenario) {
        FUZZ_CHECK(!error.empty());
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
