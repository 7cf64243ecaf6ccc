#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zorvel_sim/Simulator.h"
#include "zorvel_system/RecordingListener.h"

namespace kestrava::testing {

using zorvel_system::testing::Record;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The simulated installation over a pseudo-terminal, with devices added by line commands
// ("5", "70 variant=extended", ...).
class SimulatedInstallation {
public:
    explicit SimulatedInstallation(std::initializer_list<const char*> devices = {}) {
        std::string error;
        if (!sim.start(&error)) {
            ADD_FAILURE() << "the simulator did not start: " << error;
        }
        for (const char* device : devices) {
            execute(std::string("add ") + device);
        }
    }
    ~SimulatedInstallation() { sim.stop(); }

    void execute(const std::string& line) {
        const zorvel_sim::Simulator::Reply reply = sim.execute(line);
        EXPECT_TRUE(reply.ok) << line << ": " << reply.text;
    }
    std::string port() const { return sim.portPath(); }

    zorvel_sim::Simulator sim;
};

// The recording listener, plus the moment of every poll for the checks of pass timing. It can
// also be slow, as the operator's window is while it paints: a poll of `slowAddress` then holds
// the polling thread for `slowFor` after it is recorded.
class TimedListener : public zorvel_system::testing::RecordingListener {
public:
    void onCurrentAddress(int address) override {
        {
            std::lock_guard<std::mutex> lock(pollMutex);
            polls.push_back({address, Clock::now()});
        }
        RecordingListener::onCurrentAddress(address);
        if (address == slowAddress) {
            std::this_thread::sleep_for(slowFor);
        }
    }

    std::atomic<int> slowAddress{-1};
    std::chrono::milliseconds slowFor{0};

    std::vector<Clock::time_point> pollTimes(int address) const {
        std::lock_guard<std::mutex> lock(pollMutex);
        std::vector<Clock::time_point> times;
        for (const auto& poll : polls) {
            if (poll.first == address) {
                times.push_back(poll.second);
            }
        }
        return times;
    }

private:
    mutable std::mutex pollMutex;
    std::vector<std::pair<int, Clock::time_point>> polls;
};

inline bool isMessage(const Record& r, const std::string& text) {
    return r.callback == "onSystemMessage" && r.text == text;
}

inline std::size_t countIf(const std::vector<Record>& records,
                           const std::function<bool(const Record&)>& match) {
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), match));
}

inline std::size_t messages(const std::vector<Record>& records, const std::string& text) {
    return countIf(records, [&](const Record& r) { return isMessage(r, text); });
}

inline std::size_t polls(const std::vector<Record>& records, int address) {
    return countIf(records, [&](const Record& r) {
        return r.callback == "onCurrentAddress" && r.address == address;
    });
}

// The addresses of the polls (onCurrentAddress) from index `from` on.
inline std::vector<int> polledAddresses(const std::vector<Record>& records, std::size_t from = 0,
                                        std::size_t to = SIZE_MAX) {
    std::vector<int> out;
    for (std::size_t i = from; i < std::min(to, records.size()); ++i) {
        if (records[i].callback == "onCurrentAddress") {
            out.push_back(records[i].address);
        }
    }
    return out;
}

inline std::size_t indexOf(const std::vector<Record>& records,
                           const std::function<bool(const Record&)>& match, std::size_t from = 0) {
    for (std::size_t i = from; i < records.size(); ++i) {
        if (match(records[i])) {
            return i;
        }
    }
    return records.size();
}

inline std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int a = first; a <= last; ++a) {
        out.push_back(a);
    }
    return out;
}

// Generous: only there so that a broken engine fails instead of hanging.
constexpr auto kWait = 20s;

}  // namespace kestrava::testing
