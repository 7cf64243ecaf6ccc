/*
 * Polls the bus from a thread of its own: it resets the addresses, builds a list and then repeats
 * passes over it until a stop is requested. Each start creates a Run, which stop moves from
 * current to released, to be joined once it has ended or in the destructor. gateMutex guards the
 * suspension and pairs with gateChanged; listMutex guards the list that callers read. Each bus
 * step in the loops is preceded by passGate and a check of the stop request, so a suspended thread
 * that is told to stop leaves without another step.
 */
#include "kestrava/QueryThread.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "zorvel_system/Device.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/MessageId.h"
#include "zorvel_system/SystemControl.h"

namespace kestrava {

using std::chrono::milliseconds;

QueryThread::QueryThread(zorvel_system::SystemControl* control) : control(control) {}

// Joins without the fixed wait of stop. A suspended thread also gets out, since the gate opens for
// a stop request even while suspended is set.
QueryThread::~QueryThread() {
    if (current) {
        requestStop(*current);
        released.push_back(std::move(current));
    }
    for (auto& run : released) {
        run->thread.join();
    }
}

void QueryThread::start(bool clearModel) {
    stop();
    {
        std::lock_guard<std::mutex> lock(listMutex);
        // A thread let go earlier may still be running, but its stop request is already set, and
        // setAddressList checks that under the same mutex, so it cannot refill the list after
        // this.
        addressList.reset();
    }
    current = std::make_unique<Run>();
    // The thread gets the address of the Run itself, because current is changed by the controlling
    // thread. stop moves just the owning pointer, so the Run stays in place until it has been
    // joined.
    Run* run = current.get();
    run->thread = std::thread([this, run, clearModel] {
        loop(*run, clearModel);
        run->ended = true;
    });
}

// With no current run this returns early and leaves suspended as it is, so suspend followed by
// start holds the new thread at its first gate. Stopping a running thread ends the suspension.
void QueryThread::stop() {
    joinEnded();
    if (!current) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        suspended = false;
        // Set under the mutex: otherwise the thread could check the condition, miss the
        // notification and go on waiting.
        current->stopRequested = true;
    }
    gateChanged.notify_all();
    released.push_back(std::move(current));
    // The full time passes even if the thread ends sooner. A thread in a longer poll stays in
    // released and is joined by a later call or the destructor.
    std::this_thread::sleep_for(milliseconds(cycleMs));
    joinEnded();
}

void QueryThread::suspend() {
    std::lock_guard<std::mutex> lock(gateMutex);
    suspended = true;
}

void QueryThread::resume() {
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        if (!suspended) {
            return;
        }
        suspended = false;
    }
    gateChanged.notify_all();
}

// False as soon as stop has let the thread go, even while that thread is still finishing a poll.
bool QueryThread::isRunning() const {
    return current != nullptr;
}

bool QueryThread::isSuspended() const {
    std::lock_guard<std::mutex> lock(gateMutex);
    return suspended;
}

std::optional<std::vector<int>> QueryThread::addresses() const {
    std::lock_guard<std::mutex> lock(listMutex);
    return addressList;
}

bool QueryThread::isFastQuery() const {
    return fastQuery;
}

void QueryThread::setFastQuery(bool on) {
    fastQuery = on;
}

bool QueryThread::isAutoResetAll() const {
    return autoResetAll;
}

void QueryThread::setAutoResetAll(bool on) {
    autoResetAll = on;
}

// The inner loop keeps one list until the stop, so a change of fastQuery takes effect at the next
// start. The outer loop repeats the search when it found no device.
void QueryThread::loop(Run& run, bool clearModel) {
    if (clearModel) {
        control->clearAll();
    }
    resetAllAddresses(run);
    while (!run.stopRequested) {
        const std::vector<int> list = buildAddressList(run);
        if (!list.empty()) {
            while (!run.stopRequested) {
                pass(run, list);
            }
        }
    }
}

void QueryThread::resetAllAddresses(Run& run) {
    zorvel_system::EventCreator(*control, 0)
        .message(zorvel_system::message::ResetAllAddresses, "Сброс всех адресов");
    const int highest = highestAddress();
    for (int address = 0; address <= highest; ++address) {
        passGate(run);
        if (run.stopRequested) {
            return;
        }
        control->resetDevice(address);
        std::this_thread::yield();
    }
}

std::vector<int> QueryThread::buildAddressList(Run& run) {
    const int highest = highestAddress();
    std::vector<int> list;
    if (!fastQuery) {
        for (int address = 0; address <= highest; ++address) {
            list.push_back(address);
        }
        setAddressList(run, list);
        return list;
    }
    // Publishes the empty list before the search, so that addresses() now gives an empty list
    // instead of none. A refusal means this run has been stopped.
    if (!setAddressList(run, list)) {
        return list;
    }
    zorvel_system::EventCreator(*control, 0)
        .message(zorvel_system::message::DeviceSearch, "Поиск приборов");
    for (int address = 0; address <= highest; ++address) {
        passGate(run);
        if (run.stopRequested) {
            break;
        }
        control->query(address);
        if (control->isPresent(address)) {
            // The local list is what the passes will use; the shared one grows alongside for
            // callers. With devices 3, 7 and 12 both go through {3} and {3, 7} to {3, 7, 12}.
            list.push_back(address);
            appendAddress(run, address);
        }
        std::this_thread::yield();
    }
    return list;
}

// Pads a short pass to cycleMs: one that took 200 ms is followed by a pause of 550 ms, one that
// took 900 ms by none.
void QueryThread::pass(Run& run, const std::vector<int>& list) {
    // A steady clock, so that a change of the system time neither stretches nor skips a pass.
    const auto begin = std::chrono::steady_clock::now();
    for (int address : list) {
        passGate(run);
        if (run.stopRequested) {
            return;
        }
        control->query(address);
        std::this_thread::yield();
        zorvel_system::Device& device = control->device(address);
        if (device.resetReceived()) {
            // Cleared even when autoResetAll is off, so switching the option on later does not act
            // on an old reset.
            device.setResetReceived(false);
            if (autoResetAll) {
                resetSystem(run, list);
            }
        }
    }
    if (run.stopRequested) {
        return;
    }
    const auto elapsed =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - begin).count();
    if (elapsed < cycleMs) {
        pause(run, cycleMs - elapsed);
    }
}

void QueryThread::resetSystem(Run& run, const std::vector<int>& list) {
    zorvel_system::EventCreator(*control, 0)
        .message(zorvel_system::message::SystemReset, "Сброс системы");
    for (int address : list) {
        passGate(run);
        if (run.stopRequested) {
            return;
        }
        control->resetDevice(address);
        std::this_thread::yield();
    }
}

void QueryThread::passGate(const Run& run) {
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateChanged.wait(lock, [&] { return !suspended || run.stopRequested; });
    }
    // Sleeps after the lock is released, so suspend and stop are not held up by it.
    std::this_thread::sleep_for(milliseconds(1));
}

// Ends early for a stop alone: a resume wakes the wait, but the condition is still false and the
// rest of the time runs on.
void QueryThread::pause(const Run& run, long ms) {
    if (ms <= 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(gateMutex);
    gateChanged.wait_for(lock, milliseconds(std::min<long>(ms, cycleMs)),
                         [&] { return run.stopRequested.load(); });
}

void QueryThread::requestStop(Run& run) {
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        run.stopRequested = true;
    }
    gateChanged.notify_all();
}

void QueryThread::joinEnded() {
    auto ended = std::partition(released.begin(), released.end(),
                                [](const std::unique_ptr<Run>& run) { return !run->ended; });
    for (auto it = ended; it != released.end(); ++it) {
        (*it)->thread.join();
    }
    released.erase(ended, released.end());
}

int QueryThread::highestAddress() const {
    return control->highestAddress();
}

// The stop request is checked under listMutex, the mutex start takes to clear the list, so a
// stopped run's change either comes before that clearing or is refused.
bool QueryThread::setAddressList(const Run& run, std::vector<int> list) {
    std::lock_guard<std::mutex> lock(listMutex);
    if (run.stopRequested) {
        return false;
    }
    addressList = std::move(list);
    return true;
}

void QueryThread::appendAddress(const Run& run, int address) {
    std::lock_guard<std::mutex> lock(listMutex);
    if (!run.stopRequested && addressList) {
        addressList->push_back(address);
    }
}

}  // namespace kestrava
