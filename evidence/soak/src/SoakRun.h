#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ChangeGenerator.h"
#include "EventComparison.h"
#include "ExpectedDevice.h"
#include "zorvel_sim/Simulator.h"

namespace soak {

struct SoakOptions {
    std::string monitorProgram;  // kestrava-cli
    unsigned seed = 1;
    bool extended = false;      // 128 addresses in the extended variant, else 64 standard ones
    double seconds = 60;        // how long changes are made; settling and the check come on top
    double changeChance = 0.3;  // per address and pass, once the address has settled
    // The monitor with its own defaults: it searches, then watches only the devices found, and
    // resets the whole system whenever a device reports a reset.
    bool monitorDefaults = false;
    std::FILE* progress = nullptr;  // a line every ten seconds, when set
};

struct SoakReport {
    std::map<std::string, uint64_t> changes;  // per kind
    uint64_t changesMade = 0;
    uint64_t queries = 0;  // query characters the installation received
    EventComparison::Totals totals;
    std::vector<std::string> differences;
    int exitStatus = -1;
    std::string monitorErrors;  // the monitor's stderr
    std::string failure;        // why the run could not be completed; empty when it was
    double seconds = 0;

    bool passed() const {
        return failure.empty() && exitStatus == 0 && totals.missing == 0 && totals.extra == 0 &&
               totals.outOfOrder == 0;
    }
    void print(std::FILE* out) const;
};

// One soak: a simulated installation whose devices a seeded generator changes while the real
// headless monitor watches it (in all-addresses mode without automatic resets, unless it runs
// with its defaults). Every change is
// made only after the monitor has polled the device at least twice since the previous one, so
// that what it must log for the change follows from its model's rules alone; the log is then
// compared with that, address by address.
class SoakRun {
public:
    explicit SoakRun(SoakOptions options);
    SoakReport run();

private:
    enum class Pending { None, ResetBitSet, ResetBitCleared, CheckSumBurst };
    // A reset reported with automatic resets on resets every watched device: nothing else may
    // change from the moment it is wanted until every device has been polled after it.
    enum class SystemReset { None, Wanted, Observing, Finishing };

    struct Slot {
        ExpectedDevice model;
        std::vector<std::string> expected;
        uint64_t readyAt = 0;  // the address is free once it has received this many queries
        bool watched = true;   // in the monitor's address list
        // What was done to the device, each with the number of events expected before it.
        std::vector<std::pair<std::size_t, std::string>> history;
        Pending pending = Pending::None;
        double resetBitSetMs = 0;
        double burstFromMs = 0;
    };

    int highestAddress() const { return options_.extended ? 127 : 63; }
    zorvel_sim::Variant polledVariant() const;
    void expect(int address, const std::vector<std::string>& texts);
    void step(int address, uint64_t queries, bool changing);
    void change(int address, uint64_t queries);
    void clearResetBit(int address);
    bool countResetAnswers(int address, std::string& failure);
    bool countBadAnswers(int address, std::string& failure);
    uint64_t queries(int address) const;
    uint64_t totalQueries() const;
    void systemReset();

    SoakOptions options_;
    ChangeGenerator generator_;
    zorvel_sim::Simulator simulator_;
    std::vector<Slot> slots_;
    std::vector<std::string> systemExpected_;
    SystemReset systemReset_ = SystemReset::None;
    int systemResetAddress_ = -1;
    uint64_t systemResetMark_ = 0;
    SoakReport report_;
};

}  // namespace soak
