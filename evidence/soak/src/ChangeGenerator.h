#pragma once

#include <random>

#include "zorvel_sim/DeviceState.h"

namespace soak {

// The seeded random source of the soak: device states and which of their settings change. Every
// state it makes can be encoded by the simulator and is read by the monitor without ambiguity.
class ChangeGenerator {
public:
    ChangeGenerator(unsigned seed, bool extendedPolling);

    // A fresh device of the variant: mostly in norm, sometimes with alarms, faults and flags.
    zorvel_sim::DeviceState device(int address, zorvel_sim::Variant variant);
    // The same device with one to three of its settings changed (loops, lines, latches, type,
    // standard type flags); never the variant, the reset bit or whether it answers.
    zorvel_sim::DeviceState modified(const zorvel_sim::DeviceState& device);

    // The variant of the installation's devices, and now and then, where an address allows,
    // the other one.
    zorvel_sim::Variant variantFor(int address, double otherChance);
    zorvel_sim::Variant otherVariant() const;

    bool chance(double probability);
    int between(int low, int high);

private:
    void randomise(zorvel_sim::DeviceState& device, int setting);
    // A device of the other variant whose answer could pass for one of the polled variant is
    // never made (its first seven bytes would carry a valid check sum by chance).
    bool ambiguous(const zorvel_sim::DeviceState& device) const;

    std::mt19937 random_;
    bool extendedPolling_;
};

}  // namespace soak
