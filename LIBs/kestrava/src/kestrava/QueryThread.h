#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zorvel_system {
class SystemControl;
}

namespace kestrava {

// The polling loop: resets every address, builds the list of addresses to watch (all of them,
// or in fast mode the devices a search finds) and polls that list pass after pass, no pass
// shorter than cycleMs, until it is stopped. start, stop, suspend and resume belong to the
// controlling thread; the options may be changed at any time.
//
// stop() lets the polling thread go without waiting for a poll in progress; the thread ends at
// its next check. The destructor waits for every thread it ever started, so nothing it started
// can reach the system control after it.
class QueryThread {
public:
    static constexpr int cycleMs = 750;

    explicit QueryThread(zorvel_system::SystemControl* control);
    QueryThread(const QueryThread&) = delete;
    QueryThread& operator=(const QueryThread&) = delete;
    virtual ~QueryThread();

    // With clearModel the new thread empties the model under the control's mutex before its
    // first step, so the caller never waits for that mutex itself: a command thread may hold it
    // while one of its events waits for the caller's thread.
    void start(bool clearModel = false);
    void stop();
    void suspend();
    void resume();
    bool isRunning() const;
    bool isSuspended() const;

    // The addresses polled in each pass, ascending; none while the current polling thread is
    // still resetting every address and has yet to build its list. In fast mode the list is
    // there, empty at first, as soon as the search begins, and grows with each device found.
    std::optional<std::vector<int>> addresses() const;

    bool isFastQuery() const;
    void setFastQuery(bool on);
    bool isAutoResetAll() const;
    void setAutoResetAll(bool on);

private:
    // One polling thread with its own stop request: a thread let go keeps seeing its own
    // request even after a new thread has been started.
    struct Run {
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> ended{false};
        std::thread thread;
    };

    void loop(Run& run, bool clearModel);
    void resetAllAddresses(Run& run);
    std::vector<int> buildAddressList(Run& run);
    void pass(Run& run, const std::vector<int>& list);
    void resetSystem(Run& run, const std::vector<int>& list);
    void passGate(const Run& run);
    void pause(const Run& run, long ms);
    void requestStop(Run& run);
    void joinEnded();
    int highestAddress() const;
    // Changes the list only while the run is still the current one: a thread that was let go
    // must not touch the list of its successor.
    bool setAddressList(const Run& run, std::vector<int> list);
    void appendAddress(const Run& run, int address);

    zorvel_system::SystemControl* control;
    std::atomic<bool> fastQuery{false};
    std::atomic<bool> autoResetAll{false};

    mutable std::mutex listMutex;
    std::optional<std::vector<int>> addressList;

    // The gate: the polling thread waits in passGate while `suspended` is set; stop requests
    // and resumes wake it through `gateChanged`, which also ends a pause early.
    mutable std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool suspended = false;

    std::unique_ptr<Run> current;
    std::vector<std::unique_ptr<Run>> released;
};

}  // namespace kestrava
