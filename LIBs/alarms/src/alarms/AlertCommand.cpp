/*
 * Queues events and hands them one by one to runOne on a worker thread. enqueue adds an event
 * under the mutex and wakes run, which takes the front one, runs it with the mutex released and
 * then signals idle, where drain and finish wait. The queue, busy, stopping and dropped are shared
 * between the threads and touched here only under that mutex.
 */
#include "alarms/AlertCommand.h"

#include <utility>
#include <vector>

#include "alarms/AlarmClass.h"
#include "alarms/AlertCommandPlatform.h"
#include "journal/Export.h"
#include "zorvel_system/MessageId.h"

namespace alarms {

namespace {

namespace message = zorvel_system::message;

}  // namespace

AlertEvent AlertEvent::from(const journal::Entry& entry) {
    AlertEvent e;
    e.alarmClass = className(classOf(entry));
    e.kind = entry.kind;
    e.address = entry.address ? std::to_string(*entry.address) : std::string();
    e.text = entry.text;
    e.time = journal::utcIsoText(entry.timeMs);
    e.journalId = entry.id;
    return e;
}

AlertCommand::AlertCommand(Options options,
                           std::function<void(const journal::ProgramMessage&)> report)
    : options(std::move(options)),
      report(std::move(report)),
      inherited(platform::inheritedEnvironment()) {
    // Started in the body, when the members run() uses have been built.
    thread = std::thread([this] { run(); });
}

AlertCommand::~AlertCommand() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

bool AlertCommand::wanted(const journal::Entry& entry) {
    return classOf(entry) != AlarmClass::None || entry.kind == journal::kind::Ack;
}

bool AlertCommand::enqueue(AlertEvent event) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.size() >= options.queueLimit) {
            ++dropped;
            return false;
        }
        queue.push_back(std::move(event));
    }
    wake.notify_all();
    return true;
}

void AlertCommand::drain() {
    std::unique_lock<std::mutex> lock(mutex);
    // The running event has already left the queue, so busy must be checked as well.
    idle.wait(lock, [this] { return stopping || (queue.empty() && !busy && dropped == 0); });
}

bool AlertCommand::finish(std::chrono::milliseconds limit) {
    std::size_t left = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (idle.wait_for(lock, limit, [this] {
                return stopping || (queue.empty() && !busy && dropped == 0);
            })) {
            return true;
        }
        // Counts the running event too: two queued and one running are reported as 3.
        left = queue.size() + (busy ? 1 : 0);
    }
    say({message::AlertLateAtExit, {std::to_string(left)}});
    return false;
}

void AlertCommand::run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        wake.wait(lock, [this] { return stopping || !queue.empty() || dropped > 0; });
        if (stopping) {
            break;
        }
        if (dropped > 0) {
            const std::size_t n = dropped;
            // Cleared before unlocking, so drops during the report count towards the next one.
            dropped = 0;
            lock.unlock();
            say({message::AlertBehind, {std::to_string(n)}});
            lock.lock();
            continue;
        }
        AlertEvent event = std::move(queue.front());
        queue.pop_front();
        busy = true;
        // Released while the program runs, so enqueue does not wait for it.
        lock.unlock();
        runOne(event);
        lock.lock();
        busy = false;
        idle.notify_all();
    }
    // Stopping can leave events queued; this wakes waiters to see it.
    idle.notify_all();
}

void AlertCommand::say(const journal::ProgramMessage& message) {
    if (report) {
        report(message);
    }
}

}  // namespace alarms
