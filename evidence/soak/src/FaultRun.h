#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChangeGenerator.h"
#include "zorvel_sim/Simulator.h"

namespace kestrava {
class Kestrava;
}
namespace zorvel_system::testing {
class RecordingListener;
}

namespace soak {

struct FaultOptions {
    std::string monitorProgram;  // kestrava-cli
    unsigned seed = 1;
    bool extended = false;
    int unplugs = 100;         // converter pulled out this many times
    double noiseSeconds = 60;  // how long line faults are injected into one monitor run
    double faultRate = 0.05;   // line faults per poll
    std::FILE* progress = nullptr;
};

struct FaultReport {
    // Unplugging.
    int unplugs = 0;
    int unplugsDuringCommands = 0;
    int headlessRuns = 0;      // of the unplugs, those of the monitor program; the rest in-process
    double longestStopMs = 0;  // from the unplug until the monitor program had ended
    // Open descriptors of this process after the first and after the last unplug.
    int descriptorsFirst = -1;
    int descriptorsLast = -1;
    // Line faults.
    std::map<std::string, uint64_t> faults;  // injected, per kind
    std::map<std::string, uint64_t> events;  // logged while faults ran, per text
    uint64_t queries = 0;
    int noiseExitStatus = -1;
    std::vector<std::string> failures;

    bool passed() const { return failures.empty(); }
    void print(std::FILE* out) const;
};

// Fault injection against the simulated installation: the converter pulled out at random points
// of polls and commands, then plugged in again and the monitor started anew on the new port; and
// noise bytes, cut answers and storms of bad check sums at a given rate while a device of the other
// variant sits among the installation's devices. Nothing may crash or hang, every lost link is
// reported once, and once the faults stop the log must show the installation as it is.
class FaultRun {
public:
    explicit FaultRun(FaultOptions options);
    ~FaultRun();
    FaultReport run();

private:
    void populate();
    void unplugHeadless(int cycle);
    void unplugInProcess(int cycle);
    // Waits for a random point of polling or of the reset commands; true when it was a command.
    bool randomPoint(const std::function<void()>& resetAll);
    void unplug();
    void replug();
    void lineFaults();
    void checkPicture(const std::vector<std::string>& lines);

    FaultOptions options_;
    ChangeGenerator generator_;
    zorvel_sim::Simulator simulator_;
    int otherVariantAddress_ = 0;
    std::unique_ptr<zorvel_system::testing::RecordingListener> listener_;
    std::unique_ptr<kestrava::Kestrava> engine_;
    FaultReport report_;
};

}  // namespace soak
