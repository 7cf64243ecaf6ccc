#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zorvel_sim/CommandFrame.h"
#include "zorvel_sim/Counters.h"
#include "zorvel_sim/DeviceState.h"
#include "zorvel_sim/TraceEntry.h"

namespace zorvel_sim {

// The devices on the bus as seen from the line, without the line itself: characters go in with
// the ninth bit the reader saw, and what the devices put on the line comes out as effects. Also
// the interpreter of the line commands. Not thread-safe; the simulator serialises all calls.
class Bus {
public:
    struct Effect {
        enum class Kind { Write, Unplug, Replug, Quit };
        Kind kind = Kind::Write;
        std::vector<uint8_t> bytes;
    };

    struct Reply {
        bool ok = true;
        std::string text;
    };

    // A command's data characters go out in one write, so once they have begun a pause this long
    // means the frame is over although it is short (a standard frame with a bad check sum waits
    // for the extended length): the monitor has given up and the character starts something new.
    static constexpr double kFrameGapMs = 15;
    // Before the data characters the monitor sleeps and switches parity; only a pause this long
    // there abandons the frame.
    static constexpr double kFrameTimeoutMs = 100;

    explicit Bus(unsigned seed = 1);

    void setSwitchingOnMs(double ms) { switchingOnMs_ = ms; }
    void setTraceCapacity(std::size_t entries) { traceCapacity_ = entries; }
    // Called with every trace entry as it is made (the trace file).
    void setTraceSink(std::function<void(const TraceEntry&)> sink) { sink_ = std::move(sink); }

    // One line command (see scenarios/README.md).
    Reply execute(const std::string& line, double nowMs);

    // Characters read in one go, with the ninth bit that the line showed right after the read.
    void receive(const uint8_t* data, std::size_t size, bool ninthBitSeen, double nowMs);

    // Timers: loops switching on become norm.
    void tick(double nowMs);
    // When tick has something to do next; a negative value when nothing is pending.
    double nextTimerMs() const;

    std::vector<Effect> takeEffects();
    void note(const std::string& text, double nowMs);

    // Adds or replaces a device; returns an error text, empty on success.
    std::string setDevice(const DeviceState& device);
    bool removeDevice(int address);
    std::optional<DeviceState> device(int address) const;
    std::vector<DeviceState> devices() const;

    const Counters& counters() const { return counters_; }
    const std::deque<TraceEntry>& trace() const { return trace_; }
    void clearTrace() { trace_.clear(); }

private:
    struct LastAnswer {
        int address = -1;
        std::vector<uint8_t> full;  // the true full answer, before any fault
        bool fullSent = false;      // the full answer went out intact
    };

    void record(TraceEntry entry);
    void received(uint8_t byte, bool ninthBit, double nowMs, const std::string& meaning,
                  int address = -1);
    void receiveOne(uint8_t byte, bool ninthBit, double nowMs);
    void answerQuery(int address, double nowMs);
    void continueFrame(uint8_t byte, double nowMs);
    void finishFrame(double nowMs);
    void dropFrame(const std::string& why, double nowMs);
    void applyCommand(DeviceState& device, const CommandFrame& frame, double nowMs);
    void resetDevice(DeviceState& device);
    void send(TraceEntry::Kind kind, int address, std::vector<uint8_t> bytes,
              const std::string& text, double nowMs);
    std::vector<uint8_t> noise(int count);

    Reply addresses(const std::string& addressList, bool existingOnly, std::vector<int>& out) const;
    Reply changeDevices(const std::vector<int>& addresses,
                        const std::function<std::string(DeviceState&)>& change);
    Reply listState(const std::vector<int>& addresses) const;

    std::map<int, DeviceState> devices_;
    std::map<int, std::array<double, 2>> switchingUntil_;  // per loop, < 0 none
    std::map<int, std::vector<uint8_t>> acknowledged_;     // last full answer acknowledged
    LastAnswer last_;
    bool awaitingAck_ = false;
    std::vector<uint8_t> frame_;
    double lastCharMs_ = 0;
    uint64_t reads_ = 0;          // calls of receive
    uint64_t frameDataRead_ = 0;  // the one that brought the open frame's first data character

    Counters counters_;
    std::deque<TraceEntry> trace_;
    std::size_t traceCapacity_ = 100000;
    std::function<void(const TraceEntry&)> sink_;
    std::vector<Effect> effects_;
    double switchingOnMs_ = 1000;
    std::mt19937 random_;
};

}  // namespace zorvel_sim
