/*
 * Runs a simulated bus behind a pseudo-terminal, with one thread that serves the line and one
 * mutex that guards the state shared with callers. The serving thread sleeps in poll() without the
 * mutex until bytes, a wake-up byte or the next due time arrives, then feeds the bus and carries
 * out the effects it asks for. Commands from other threads reach the bus directly, but closing or
 * reopening the line is queued for the serving thread, and the caller waits on a condition
 * variable. A scenario is loaded first, then the line is started; stopping joins the thread before
 * the line is closed.
 */
#include "zorvel_sim/Simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace zorvel_sim {

namespace {

// The longest the serving thread sleeps when nothing is due; bounds how late stop() returns if a
// wake-up were ever lost.
constexpr double kIdleWaitMs = 50;
// How long execute() waits for the serving thread to carry out an unplug or replug. After that the
// caller gets an error, but the action stays queued.
constexpr auto kLineActionTimeout = std::chrono::seconds(2);

}  // namespace

// The bus can take its seed from options_ because options_ is declared before bus_ and so is
// initialised first; keep that order in the class.
Simulator::Simulator(SimulatorOptions options) : options_(std::move(options)), bus_(options_.seed) {
    bus_.setSwitchingOnMs(options_.switchingOnMs);
    bus_.setTraceCapacity(options_.traceCapacity);
    // The sink holds a bare pointer to this object, which stays valid because the class can be
    // neither copied nor assigned.
    bus_.setTraceSink([this](const TraceEntry& entry) { traceLine(entry); });
}

// A std::thread that is destroyed while still joinable ends the program, so the thread is joined
// here. Without a running thread, stop() returns at once.
Simulator::~Simulator() {
    stop();
}

// Stops at the first setup command that is refused and reports it with the bus's reply. The
// commands before it remain carried out, while the timeline and the end time are not touched.
bool Simulator::loadScenario(const Scenario& scenario, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) {
        if (error) {
            *error = "a scenario is loaded before the start";
        }
        return false;
    }
    for (const std::string& command : scenario.setup) {
        const Reply reply = bus_.execute(command, nowMs());
        if (!reply.ok) {
            if (error) {
                *error = command + ": " + reply.text;
            }
            return false;
        }
    }
    // Drops whatever effects the setup commands left behind; otherwise the first pass after the
    // start would carry them out on the line.
    bus_.takeEffects();
    timeline_ = Timeline(scenario.timeline);
    endSeconds_ = scenario.endSeconds();
    return true;
}

// Does nothing while no trace file is open, which includes the time before the start, when setup
// commands run.
void Simulator::traceLine(const TraceEntry& entry) {
    if (traceFile_) {
        std::fputs((entry.format() + "\n").c_str(), traceFile_);
    }
}

// Acquires the trace file, the wake-up pipe and the line in that order; a failure releases what
// was acquired before it, so that start() can be tried again.
bool Simulator::start(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) {
        if (error) {
            *error = "already running";
        }
        return false;
    }
    if (!options_.traceFile.empty()) {
        // Mode "w" empties an existing file, so each start begins a new trace.
        traceFile_ = std::fopen(options_.traceFile.c_str(), "w");
        if (!traceFile_) {
            if (error) {
                *error = options_.traceFile + ": " + std::strerror(errno);
            }
            return false;
        }
        // Line by line, so that a test or a person can follow the file while the line runs.
        std::setvbuf(traceFile_, nullptr, _IOLBF, 0);
    }
    int fds[2];
    // Non-blocking at both ends: the serving thread drains the pipe until it is empty, and wake()
    // must not hang on a full one while its caller holds the mutex.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error) {
            *error = std::string("pipe: ") + std::strerror(errno);
        }
        if (traceFile_) {
            std::fclose(traceFile_);
            traceFile_ = nullptr;
        }
        return false;
    }
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    // Time zero for the trace and the timeline. It is set before plug(), whose note about the port
    // already carries a time.
    started_ = std::chrono::steady_clock::now();
    if (!plug(error)) {
        ::close(wakeRead_);
        ::close(wakeWrite_);
        wakeRead_ = wakeWrite_ = -1;
        if (traceFile_) {
            std::fclose(traceFile_);
            traceFile_ = nullptr;
        }
        return false;
    }
    running_ = true;
    stopRequested_ = false;
    // The new thread first asks for the mutex held here, so it sees the finished state only after
    // start() has returned.
    thread_ = std::thread(&Simulator::serve, this);
    return true;
}

// The mutex is released before the join because serve() needs it to finish its pass. Only after
// the join may the line and the pipe be closed, as poll() uses their descriptors without the lock.
void Simulator::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) {
            return;
        }
        stopRequested_ = true;
    }
    wake();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    unplug();
    ::close(wakeRead_);
    ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
    bus_.note("stopped", nowMs());
    if (traceFile_) {
        std::fclose(traceFile_);
        traceFile_ = nullptr;
    }
    running_ = false;
    // Line actions still queued will never be carried out; release anyone waiting for them.
    lineActions_.clear();
    // Counts the dropped actions as done, since waiters in execute() compare this counter with
    // their ticket.
    lineActionsDone_ = lineActionsQueued_;
    changed_.notify_all();
}

bool Simulator::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

std::string Simulator::portPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pty_.slavePath();
}

void Simulator::wake() {
    const char c = 1;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &c, 1);
}

// Opens the line and then makes the link; if the link fails, the line is closed again, so the
// result is both or neither. The mutex must be held.
bool Simulator::plug(std::string* error) {
    if (!pty_.open(error)) {
        return false;
    }
    linkTarget_.clear();
    if (!options_.linkPath.empty()) {
        struct stat st {};
        // lstat() looks at the link itself, so a stale link whose target has gone is still found
        // and replaced.
        if (lstat(options_.linkPath.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                if (error) {
                    *error = options_.linkPath + " exists and is not a symbolic link; left alone";
                }
                pty_.close();
                return false;
            }
            ::unlink(options_.linkPath.c_str());
        }
        if (symlink(pty_.slavePath().c_str(), options_.linkPath.c_str()) != 0) {
            if (error) {
                *error = options_.linkPath + ": " + std::strerror(errno);
            }
            pty_.close();
            return false;
        }
        // Set only once the link exists; a non-empty value tells unplug() that there is a link of
        // ours to remove.
        linkTarget_ = pty_.slavePath();
    }
    bus_.note("port " + pty_.slavePath(), nowMs());
    return true;
}

// Can be called again when the line is already closed, as both halves check whether there is
// anything to undo. The mutex must be held.
void Simulator::unplug() {
    if (!linkTarget_.empty()) {
        // Only our own link: someone may have pointed the path elsewhere meanwhile.
        char target[256];
        // readlink() adds no terminating zero, so the text is built from the returned length.
        const ssize_t n = readlink(options_.linkPath.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == linkTarget_) {
            ::unlink(options_.linkPath.c_str());
        }
        linkTarget_.clear();
    }
    if (pty_.isOpen()) {
        pty_.close();
        bus_.note("unplugged", nowMs());
    }
}

void Simulator::runEffects(std::vector<Bus::Effect> effects, bool serving) {
    for (Bus::Effect& effect : effects) {
        switch (effect.kind) {
            case Bus::Effect::Kind::Write: {
                // A device's answer goes out in one write, as a device sends it back to back.
                const std::size_t written = pty_.write(effect.bytes.data(), effect.bytes.size());
                if (written != effect.bytes.size()) {
                    bus_.note(pty_.isOpen()
                                  ? "the line took only " + std::to_string(written) + " of " +
                                        std::to_string(effect.bytes.size()) + " bytes"
                                  : "unplugged: nothing sent",
                              nowMs());
                }
                break;
            }
            case Bus::Effect::Kind::Quit:
                quit_ = true;
                break;
            case Bus::Effect::Kind::Unplug:
            case Bus::Effect::Kind::Replug:
                // The serving thread may be inside poll() on this descriptor without the lock.
                // Closing it from another thread could leave poll() on a closed or reused number,
                // so the action is queued instead.
                if (!serving) {
                    lineActions_.push_back(std::move(effect));
                    ++lineActionsQueued_;
                    wake();
                    break;
                }
                unplug();
                // A replug is an unplug followed by a plug, so it also works on a line that is
                // already unplugged.
                if (effect.kind == Bus::Effect::Kind::Replug) {
                    lastPlugError_.clear();
                    if (!plug(&lastPlugError_)) {
                        bus_.note("replug failed: " + lastPlugError_, nowMs());
                    }
                }
                break;
        }
    }
}

// The bus runs the command at once on the caller's thread. Only a command that unplugs or replugs
// waits, and the reply to a replug is then rebuilt from the state of the line.
Simulator::Reply Simulator::execute(const std::string& line) {
    std::unique_lock<std::mutex> lock(mutex_);
    Reply reply = bus_.execute(line, nowMs());
    std::vector<Bus::Effect> effects = bus_.takeEffects();
    const auto lineAction = std::find_if(effects.begin(), effects.end(), [](const Bus::Effect& e) {
        return e.kind == Bus::Effect::Kind::Unplug || e.kind == Bus::Effect::Kind::Replug;
    });
    // Without a serving thread nobody would take the action from the queue, and the wait below
    // would only time out.
    if (lineAction != effects.end() && !running_) {
        return {false, "the simulator is not running"};
    }
    // Both flags are read before the effects are moved away, which leaves the iterator unusable.
    const bool replug =
        lineAction != effects.end() && lineAction->kind == Bus::Effect::Kind::Replug;
    const bool waitForLine = lineAction != effects.end();
    runEffects(std::move(effects), false);
    changed_.notify_all();
    if (waitForLine) {
        // The counter after queueing is this caller's ticket: if 3 actions were queued before and
        // this adds one, it waits until 4 are done. Waiting releases the mutex, which the serving
        // thread needs.
        const uint64_t ticket = lineActionsQueued_;
        if (!changed_.wait_for(lock, kLineActionTimeout,
                               [&] { return lineActionsDone_ >= ticket; })) {
            return {false, "the serving thread did not respond"};
        }
        if (replug) {
            reply = pty_.isOpen() ? Reply{true, "PORT " + pty_.slavePath()}
                                  : Reply{false, "replug failed: " + lastPlugError_};
        }
    }
    return reply;
}

void Simulator::serve() {
    std::vector<uint8_t> buffer(512);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopRequested_) {
        // The nearest due time sets the sleep: at 1200 ms, a timeline step at 2 s gives 800 and a
        // bus timer at 1230 ms gives 30, so poll() waits 30 ms.
        double now = nowMs();
        double waitMs = kIdleWaitMs;
        if (const double next = timeline_.nextSeconds(); next >= 0) {
            waitMs = std::min(waitMs, next * 1000 - now);
        }
        if (const double next = bus_.nextTimerMs(); next >= 0) {
            waitMs = std::min(waitMs, next - now);
        }
        const int master = pty_.masterFd();
        lock.unlock();

        // The wait is rounded up, as 0.3 ms cut to 0 would spin until the time came. An overdue
        // time is raised to 0, because poll() takes a negative timeout as endless.
        pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {master, POLLIN, 0}};
        const int ready =
            ::poll(fds, master >= 0 ? 2 : 1, static_cast<int>(std::ceil(std::max(0.0, waitMs))));
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            char drain[64];
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }

        lock.lock();
        now = nowMs();
        // The lock was released during poll(), so its result counts only if the line still has the
        // descriptor that was polled.
        if (ready > 0 && master >= 0 && master == pty_.masterFd() && fds[1].revents != 0) {
            const long got = pty_.read(buffer.data(), buffer.size());
            if (got > 0) {
                // Read the parity straight after the characters: it is the one they came with,
                // unless the monitor has switched since (see Bus::receive).
                const bool ninthBit = pty_.ninthBit();
                bus_.receive(buffer.data(), static_cast<std::size_t>(got), ninthBit, now);
            } else if (got < 0 || (fds[1].revents & (POLLHUP | POLLERR))) {
                // Nothing to read from a line that reports trouble would wake poll() for ever.
                bus_.note(
                    std::string("the line failed: ") + (got < 0 ? std::strerror(errno) : "hang-up"),
                    now);
                unplug();
            }
        }
        for (const std::string& command : timeline_.takeDue(now / 1000)) {
            const Reply reply = bus_.execute(command, now);
            if (!reply.ok) {
                bus_.note("scenario: '" + command + "': " + reply.text, now);
            }
        }
        bus_.tick(now);
        std::vector<Bus::Effect> actions;
        actions.swap(lineActions_);
        // Counted before the move empties the vector; the count is added only after the actions
        // have been carried out.
        const std::size_t actionCount = actions.size();
        runEffects(std::move(actions), true);
        lineActionsDone_ += actionCount;
        // Effects of received bytes, timeline steps and timers go out together, after the queued
        // line actions, so an answer is written to the line as those left it.
        runEffects(bus_.takeEffects(), true);
        changed_.notify_all();
    }
}

std::string Simulator::setDevice(const DeviceState& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string problem = bus_.setDevice(device);
    if (problem.empty()) {
        bus_.note("device set: " + device.describe(), nowMs());
    }
    return problem;
}

bool Simulator::removeDevice(int address) {
    std::lock_guard<std::mutex> lock(mutex_);
    return bus_.removeDevice(address);
}

std::optional<DeviceState> Simulator::device(int address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bus_.device(address);
}

std::vector<DeviceState> Simulator::devices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bus_.devices();
}

std::vector<TraceEntry> Simulator::trace() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {bus_.trace().begin(), bus_.trace().end()};
}

void Simulator::clearTrace() {
    std::lock_guard<std::mutex> lock(mutex_);
    bus_.clearTrace();
}

Counters Simulator::counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bus_.counters();
}

bool Simulator::waitFor(const std::function<bool(const Counters&)>& condition,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(bus_.counters()); });
}

bool Simulator::waitForQueries(int address, uint64_t count,
                               std::chrono::milliseconds timeout) const {
    // Keeps the index into the counters in range; an address outside it fails at once instead of
    // waiting for the timeout.
    if (address < 0 || address >= Counters::kAddresses) {
        return false;
    }
    return waitFor([&](const Counters& c) { return c.queries[address] >= count; }, timeout);
}

double Simulator::elapsedMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowMs();
}

// The caller holds the mutex, since start() resets the origin. Before the first start, time runs
// from construction.
double Simulator::nowMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
        .count();
}

bool Simulator::scenarioOver() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || endSeconds_ < 0 || nowMs() < endSeconds_ * 1000) {
        return false;
    }
    // A step due by the end must have been taken first: with an end at 10 s, a pending step at 10
    // s delays the end, while one at 12 s does not.
    const double next = timeline_.nextSeconds();
    return next < 0 || next > endSeconds_;
}

bool Simulator::quitRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return quit_;
}

// Returns at once if quit was given earlier, as the flag stays set.
bool Simulator::waitForQuit(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return quit_; });
}

}  // namespace zorvel_sim
