/*
 * Turns listener callbacks into a list of plain records that a test can inspect after the events
 * themselves are gone. Each override builds its record through system(), device() or loopLine(),
 * which fill in more fields the more specific the event is, and passes it to add(). One mutex
 * guards the list, and add() wakes threads blocked in waitFor().
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zorvel_system/SystemEventListener.h"

namespace zorvel_system::testing {

// One callback as the listener heard it. `address` is the event's address, or the argument
// of onCurrentAddress; -1 for the events that carry none.
struct Record {
    std::string callback;
    int address = -1;
    std::string text;
    std::string line;  // the event's log line
    std::time_t time = 0;
    // number and state are filled for onLoopChanged and onLineChanged and stay 0 for the other
    // callbacks.
    int number = 0;
    int state = 0;
    // reset and confirmed are filled for onCommand and stay false otherwise.
    bool reset = false;
    bool confirmed = false;
};

// Records every callback with its arguments, from whichever thread it comes; tests read the
// record or wait for it to reach a condition.
class RecordingListener : public SystemEventListener {
public:
    std::vector<Record> records() const {
        std::lock_guard<std::mutex> lock(mutex);
        // The copy is made under the lock, so the caller can walk it while other threads go on
        // recording.
        return log;
    }

    std::vector<std::string> callbacks() const {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> names;
        for (const Record& r : log) {
            names.push_back(r.callback);
        }
        return names;
    }

    // The callbacks without onCurrentAddress, which every poll raises first.
    std::vector<std::string> events() const {
        // callbacks() takes the mutex itself; holding it here as well would deadlock, since
        // std::mutex is not recursive.
        std::vector<std::string> names = callbacks();
        names.erase(std::remove(names.begin(), names.end(), "onCurrentAddress"), names.end());
        return names;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        log.clear();
    }

    // False when the time ran out first.
    bool waitFor(const std::function<bool(const std::vector<Record>&)>& done,
                 std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before the first wait, so one already met returns at once. It
        // runs with the mutex held: it must look at the vector it is given and not call records()
        // or callbacks().
        return changed.wait_for(lock, timeout, [&] { return done(log); });
    }

    void onSystemMessage(const SystemEvent& e) override { add(system("onSystemMessage", e)); }
    void onDisconnect(const SystemEvent& e) override { add(system("onDisconnect", e)); }
    void onCurrentAddress(int address) override {
        Record r;
        r.callback = "onCurrentAddress";
        r.address = address;
        add(std::move(r));
    }
    void onCommand(const CommandEvent& e) override {
        Record r = device("onCommand", e);
        r.reset = e.reset();
        r.confirmed = e.confirmed();
        add(std::move(r));
    }
    void onAnswer(const DeviceEvent& e) override { add(device("onAnswer", e)); }
    void onDeviceFound(const DeviceEvent& e) override { add(device("onDeviceFound", e)); }
    void onDeviceLost(const DeviceEvent& e) override { add(device("onDeviceLost", e)); }
    void onWrongProtocol(const DeviceEvent& e) override { add(device("onWrongProtocol", e)); }
    void onCrcError(const DeviceEvent& e) override { add(device("onCrcError", e)); }
    void onDeviceReset(const DeviceEvent& e) override { add(device("onDeviceReset", e)); }
    void onTamper(const DeviceEvent& e) override { add(device("onTamper", e)); }
    void onOutsFailure(const DeviceEvent& e) override { add(device("onOutsFailure", e)); }
    void onBadPower(const DeviceEvent& e) override { add(device("onBadPower", e)); }
    void onLoopChanged(const LoopLineEvent& e) override { add(loopLine("onLoopChanged", e)); }
    void onLineChanged(const LoopLineEvent& e) override { add(loopLine("onLineChanged", e)); }
    void onDeviceType(const DeviceEvent& e) override { add(device("onDeviceType", e)); }

private:
    static Record system(const char* callback, const SystemEvent& e) {
        Record r;
        r.callback = callback;
        r.text = e.text();
        // The event is taken by reference, so the virtual toString() of its real type renders the
        // line.
        r.line = e.toString();
        r.time = e.time();
        return r;
    }
    static Record device(const char* callback, const DeviceEvent& e) {
        Record r = system(callback, e);
        r.address = e.address();
        return r;
    }
    static Record loopLine(const char* callback, const LoopLineEvent& e) {
        Record r = device(callback, e);
        r.number = e.number();
        r.state = e.state();
        return r;
    }
    void add(Record r) {
        {
            // The inner block ends the lock before the notification, so a woken waiter does not
            // run straight into a mutex still held here.
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(std::move(r));
        }
        changed.notify_all();
    }

    // Mutable because the const readers lock the mutex and waitFor() waits on the condition.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Record> log;
};

}  // namespace zorvel_system::testing
