#pragma once

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "zorvel_sim/Simulator.h"

namespace soak {

class MonitorProcess;

struct ReplugOptions {
    std::string monitorProgram;  // kestrava-cli
    unsigned seed = 1;
    int cycles = 100;  // unplug and replug this many times
    bool extended = false;
    // Each cycle must be through within this: far above the two seconds the return should take,
    // so that only a hang or a lost event trips it.
    std::chrono::seconds cycleBound{60};
    std::FILE* progress = nullptr;
};

struct ReplugReport {
    int cycles = 0;  // completed
    int duringStartResets = 0;
    int duringLists = 0;
    int duringPolls = 0;
    int changesSeen = 0;                // device changes seen after a return
    std::vector<double> waitingMs;      // from the unplug to the waiting line
    std::vector<double> reconnectedMs;  // from the replug to the line of the return
    int exitStatus = -1;
    std::vector<std::string> failures;

    bool passed() const { return failures.empty(); }
    void print(std::FILE* out) const;
};

// The headless monitor with --reconnect on a simulated converter that is unplugged at random
// points (during the reset of every address that starts polling, under queued reset-all lists,
// between polls) and plugged back in under the same link a random moment later. Every loss must
// be logged once, followed by the waiting line, every return must be logged, polling must go on
// after it (a device change is seen), nothing may hang and `quit` must end the run with 0.
class ReplugRun {
public:
    explicit ReplugRun(ReplugOptions options);
    ~ReplugRun();
    ReplugReport run();

private:
    enum class Point { StartResets, Lists, Polls };

    Point pickPoint();
    // Waits for the chosen point; false when the cycle's bound passed first.
    bool reach(Point point, MonitorProcess& monitor);
    bool cycle(int n, Point point, MonitorProcess& monitor);
    // A change of a device that the monitor must log after the return of cycle `n`.
    bool changeSeen(int n, MonitorProcess& monitor);
    bool waitFor(const std::function<bool(const zorvel_sim::Counters&)>& condition);
    std::chrono::milliseconds left() const;
    int between(int low, int high);
    void fail(int n, const std::string& what);

    ReplugOptions options_;
    std::mt19937 random_;
    std::string folder_;
    std::string link_;
    zorvel_sim::Simulator simulator_;
    std::chrono::steady_clock::time_point cycleDeadline_;
    ReplugReport report_;
};

}  // namespace soak
