// Whole polling passes of the engine against the simulated installation over a pseudo-terminal:
// 64 addresses (standard variant) and 128 (extended), with no device, 10 devices and a device at
// every address, polling every address or only those found by the search. For each case it
// prints the measured time of a pass, the time that the sleeps, receive windows, pauses and the
// floor of a pass add up to, their ratio, and the polling thread's CPU time per pass.
//
// Usage: pass_bench [PASSES]   (passes measured per case, default 3; --help)

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command_line/CommandLine.h"
#include "kestrava/Kestrava.h"
#include "kestrava/QueryThread.h"
#include "zorvel_sim/Simulator.h"
#include "zorvel_system/SystemEventListener.h"

namespace {

using Clock = std::chrono::steady_clock;

// The time model at 19200 baud with the 10 ms receive window: a write sleeps size * 11000 /
// 19200 + 10 ms (truncated), a missing answer costs one window, an answer is followed by the
// acknowledgement's write and the control's 10 ms pause, and every poll passes the 1 ms gate.
constexpr double kGateMs = 1;
constexpr double kQueryWriteMs = 10;  // 1 * 11000 / 19200 + 10, truncated
constexpr double kWindowMs = 10;
constexpr double kAckWriteMs = 10;
constexpr double kPauseMs = 10;
constexpr double kAbsentPollMs = kGateMs + kQueryWriteMs + kWindowMs;
constexpr double kPresentPollMs = kGateMs + kQueryWriteMs + kAckWriteMs + kPauseMs;

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Notes, on the polling thread itself, the wall time and that thread's CPU time at the start of
// every pass: the poll of the list's first address, or for an empty search its message.
class PassClock : public zorvel_system::SystemEventListener {
public:
    struct Mark {
        Clock::time_point wall;
        double cpuMs;
    };

    explicit PassClock(int firstAddress) : firstAddress(firstAddress) {}

    void onSystemMessage(const zorvel_system::SystemEvent& event) override {
        if (event.text() == "Поиск приборов") {
            std::lock_guard<std::mutex> lock(mutex);
            searchSeen = true;
            if (firstAddress < 0) {
                add();
            }
        }
    }
    void onCurrentAddress(int address) override {
        std::lock_guard<std::mutex> lock(mutex);
        // In fast mode the search polls the first address too; passes begin after it.
        if (address == firstAddress && (fullList || searchDone)) {
            add();
        }
        if (address == highest && searchSeen) {
            searchDone = true;
        }
    }

    std::vector<Mark> wait(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::minutes(2), [&] { return marks.size() >= count; });
        return marks;
    }

    bool fullList = false;  // every address polled: no search, passes begin at once
    int highest = 63;

private:
    void add() {
        marks.push_back({Clock::now(), threadCpuMs()});
        changed.notify_all();
    }

    const int firstAddress;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Mark> marks;
    bool searchSeen = false;
    bool searchDone = false;
};

struct Case {
    int addresses;
    int present;  // 0, 10 or every address
    bool fast;
};

std::vector<int> deviceAddresses(const Case& c) {
    std::vector<int> out;
    if (c.present >= c.addresses) {
        for (int a = 0; a < c.addresses; ++a) {
            out.push_back(a);
        }
    } else {
        for (int i = 0; i < c.present; ++i) {
            out.push_back(i * c.addresses / c.present + 1);
        }
    }
    return out;
}

double modelPassMs(const Case& c) {
    const int present = std::min(c.present, c.addresses);
    if (c.fast && present == 0) {
        // No device: the search itself repeats, without a floor.
        return c.addresses * kAbsentPollMs;
    }
    const double polls = c.fast
                             ? present * kPresentPollMs
                             : present * kPresentPollMs + (c.addresses - present) * kAbsentPollMs;
    return std::max(polls, static_cast<double>(kestrava::QueryThread::cycleMs));
}

bool runCase(const Case& c, int passes) {
    zorvel_sim::SimulatorOptions options;
    options.traceCapacity = 0;
    zorvel_sim::Simulator sim(options);
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return false;
    }
    const bool extended = c.addresses == 128;
    const std::vector<int> devices = deviceAddresses(c);
    for (int a : devices) {
        const auto reply = sim.execute("add " + std::to_string(a) +
                                       (extended ? " variant=extended" : " variant=standard"));
        if (!reply.ok) {
            std::fprintf(stderr, "add %d: %s\n", a, reply.text.c_str());
            return false;
        }
    }
    PassClock clock(c.fast && devices.empty() ? -1 : (c.fast ? devices.front() : 0));
    clock.fullList = !c.fast;
    clock.highest = c.addresses - 1;
    double passMs = 0;
    double cpuMs = 0;
    {
        kestrava::Kestrava monitor;
        monitor.setListener(&clock);
        if (!monitor.connect(sim.portPath())) {
            std::fprintf(stderr, "cannot open %s\n", sim.portPath().c_str());
            return false;
        }
        if (extended) {
            monitor.setNewProtocol();
        }
        monitor.setFastQuery(c.fast);
        monitor.startQuery();
        const std::vector<PassClock::Mark> marks = clock.wait(static_cast<std::size_t>(passes) + 1);
        monitor.stopQuery();
        if (marks.size() < static_cast<std::size_t>(passes) + 1) {
            std::fprintf(stderr, "timed out waiting for passes\n");
            return false;
        }
        const auto& first = marks.front();
        const auto& last = marks[static_cast<std::size_t>(passes)];
        passMs = std::chrono::duration<double, std::milli>(last.wall - first.wall).count() / passes;
        cpuMs = (last.cpuMs - first.cpuMs) / passes;
    }
    sim.stop();
    const double model = modelPassMs(c);
    std::printf("%9d %8d %-5s %12.1f %12.1f %7.3f %12.2f\n", c.addresses, c.present,
                c.fast ? "fast" : "full", passMs, model, passMs / model, cpuMs);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int passes = 3;
    command_line::CommandLine line(
        "pass_bench", "Whole polling passes of the engine against the simulated installation.", 2);
    line.app().add_option("passes", passes, "passes measured per case (3)")->type_name("");
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    passes = std::max(1, passes);
    std::printf("Whole passes against the simulator over a pty, %d passes per case.\n", passes);
    std::printf("A fast query with no device has no passes: its repeated search is timed.\n");
    std::printf("model: %.0f ms per absent address, %.0f ms per present one, pass floor %d ms\n\n",
                kAbsentPollMs, kPresentPollMs, kestrava::QueryThread::cycleMs);
    std::printf("%9s %8s %-5s %12s %12s %7s %12s\n", "addresses", "present", "query", "measured ms",
                "model ms", "ratio", "CPU ms/pass");
    bool ok = true;
    for (int addresses : {64, 128}) {
        for (int present : {0, 10, addresses}) {
            for (bool fast : {false, true}) {
                ok = runCase({addresses, present, fast}, passes) && ok;
            }
        }
    }
    return ok ? 0 : 1;
}
