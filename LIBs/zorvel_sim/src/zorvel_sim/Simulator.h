#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zorvel_sim/Bus.h"
#include "zorvel_sim/Counters.h"
#include "zorvel_sim/DeviceState.h"
#include "zorvel_sim/Pty.h"
#include "zorvel_sim/Scenario.h"
#include "zorvel_sim/Timeline.h"
#include "zorvel_sim/TraceEntry.h"

namespace zorvel_sim {

struct SimulatorOptions {
    std::string linkPath;                // a symbolic link to the port while it exists
    std::string traceFile;               // the trace as text, one line per entry
    std::size_t traceCapacity = 100000;  // entries kept in memory (oldest dropped); 0 keeps none
    double switchingOnMs = 1000;  // how long a loop switched on by command stays switching on
    unsigned seed = 1;            // of the noise bytes
};

// A simulated installation behind a pseudo-terminal. Every operation may be called from any
// thread; one serving thread answers the line and runs the scenario's timeline.
class Simulator {
public:
    using Reply = Bus::Reply;

    explicit Simulator(SimulatorOptions options = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Adds the scenario's devices and takes its timeline, which starts with `start`; only before
    // the start.
    bool loadScenario(const Scenario& scenario, std::string* error = nullptr);

    // Creates the pseudo-terminal (and the link) and starts serving.
    bool start(std::string* error = nullptr);
    // Stops serving, closes the pseudo-terminal and removes the link; returns promptly.
    void stop();
    bool isRunning() const;

    // The slave's path, the monitor's port; empty while unplugged or stopped.
    std::string portPath() const;

    // One line command, as typed on the program's standard input.
    Reply execute(const std::string& line);

    // Adds or replaces a device; returns an error text, empty on success.
    std::string setDevice(const DeviceState& device);
    bool removeDevice(int address);
    std::optional<DeviceState> device(int address) const;
    std::vector<DeviceState> devices() const;

    std::vector<TraceEntry> trace() const;
    void clearTrace();
    Counters counters() const;

    // Waits until the condition holds for the counters (checked after every change). The
    // condition runs under the simulator's lock and must not call the simulator.
    bool waitFor(const std::function<bool(const Counters&)>& condition,
                 std::chrono::milliseconds timeout) const;
    // Waits until `count` queries for the address have been handled (answered or not).
    bool waitForQueries(int address, uint64_t count, std::chrono::milliseconds timeout) const;

    // Milliseconds since `start`, on the clock of the trace.
    double elapsedMs() const;
    // The scenario's end has passed (never for one that repeats without a duration).
    bool scenarioOver() const;
    // `quit` was given, on the line commands or in the scenario.
    bool quitRequested() const;
    bool waitForQuit(std::chrono::milliseconds timeout) const;

private:
    void serve();
    void wake();
    // Carries out what the bus asked for; the mutex is held and this is the serving thread when
    // `serving` is true.
    void runEffects(std::vector<Bus::Effect> effects, bool serving);
    bool plug(std::string* error);
    void unplug();
    void traceLine(const TraceEntry& entry);
    double nowMs() const;

    SimulatorOptions options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Bus bus_;
    Timeline timeline_;
    double endSeconds_ = -1;
    Pty pty_;
    std::string linkTarget_;
    std::FILE* traceFile_ = nullptr;
    std::thread thread_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    bool running_ = false;
    bool stopRequested_ = false;
    bool quit_ = false;
    std::vector<Bus::Effect> lineActions_;  // unplug/replug waiting for the serving thread
    uint64_t lineActionsQueued_ = 0;
    uint64_t lineActionsDone_ = 0;
    std::string lastPlugError_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace zorvel_sim
