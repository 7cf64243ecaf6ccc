/*
 * Runs the monitor program against a simulated bus whose converter is unplugged and replugged over
 * and over, and checks the monitor's log after each step. run() adds the devices, starts the
 * simulator and then the monitor, and goes through the cycles: reach() waits for a point of
 * traffic, cycle() pulls and restores the link, and changeSeen() proves that polling works again.
 * The waits of one cycle share cycleDeadline_, so run() must renew it before each. Log lines are
 * matched by running count: cycle n, from 0, expects the (n + 1)-th line of each kind. Failures
 * gather in report_ and end the loop.
 */
#include "ReplugRun.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <thread>

#include "LogLine.h"
#include "MonitorProcess.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;
using zorvel_sim::Counters;

const std::string kLinkLost = "Нет связи с преобразователем USB-RS485";
const std::string kLinkBack = "Связь с преобразователем USB-RS485 восстановлена";
// The monitor appends the port path it was given, so the full text is this prefix plus link_, and
// the comparison is for the whole line.
const std::string kWaitingPrefix = "Ожидание преобразователя USB-RS485: ";
// The installation: enough devices for the reset of every address and a reset-all list to
// take a while, few enough for a quick pass.
constexpr int kFirstDevice = 2;
constexpr int kLastDevice = 20;
constexpr int kWatched = 3;  // the device whose loop changes after each return

uint64_t total(const Counters::PerAddress& perAddress) {
    return std::accumulate(perAddress.begin(), perAddress.end(), uint64_t{0});
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The lines of the monitor's own messages with this text.
int systemLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        const std::optional<LogLine> parsed = LogLine::parse(l);
        return parsed && parsed->address < 0 && parsed->text == text;
    }));
}

// Where the n-th (from 1) line of the monitor's own with this text is; lines.size() if none.
std::size_t nthSystemLine(const std::vector<std::string>& lines, const std::string& text, int n) {
    // The && chain counts n down only on matching lines. With n = 2 the first match leaves 1 and
    // the search goes on; the second brings it to 0 and its index is returned.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<LogLine> parsed = LogLine::parse(lines[i]);
        if (parsed && parsed->address < 0 && parsed->text == text && --n == 0) {
            return i;
        }
    }
    return lines.size();
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Nearest rank: with 10 values q = 0.99 gives ceil(9.9) = 10, the last one, and q = 0.5 gives
    // rank 5, index 4. The lower bound of 1 keeps q = 0 from reaching below the first element.
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

std::string makeFolder() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array. On failure
    // the result is empty, which run() reports and the destructor takes as nothing to delete.
    char folder[] = "/tmp/kestrava-replug-XXXXXX";
    return ::mkdtemp(folder) ? std::string(folder) : std::string();
}

}  // namespace

void ReplugReport::print(std::FILE* out) const {
    std::fprintf(out,
                 "cycles:          %d unplugs and replugs (%d during the reset of every address, "
                 "%d under reset-all lists, %d between polls)\n",
                 cycles, duringStartResets, duringLists, duringPolls);
    std::fprintf(out, "changes seen:    %d device changes logged after a return\n", changesSeen);
    std::fprintf(out, "unplug to wait:  p50 %.0f ms, p99 %.0f ms, max %.0f ms\n",
                 percentile(waitingMs, 0.5), percentile(waitingMs, 0.99),
                 percentile(waitingMs, 1.0));
    std::fprintf(out, "replug to back:  p50 %.0f ms, p99 %.0f ms, max %.0f ms (goal: 2000 ms)\n",
                 percentile(reconnectedMs, 0.5), percentile(reconnectedMs, 0.99),
                 percentile(reconnectedMs, 1.0));
    std::fprintf(out, "monitor exit:    %d\n", exitStatus);
    for (const std::string& f : failures) {
        std::fprintf(out, "  %s\n", f.c_str());
    }
    std::fprintf(out, "%s\n", passed() ? "PASS" : "FAIL");
}

// The members are built in their order in the class: folder_ before link_, and both before
// simulator_, whose options read link_ and options_. Moving a declaration in the header would hand
// the simulator an unbuilt path.
ReplugRun::ReplugRun(ReplugOptions options)
    : options_(std::move(options)),
      random_(options_.seed),
      folder_(makeFolder()),
      link_(folder_ + "/zorvel"),
      simulator_([this] {
          zorvel_sim::SimulatorOptions sim;
          sim.linkPath = link_;
          sim.seed = options_.seed;
          sim.traceCapacity = 0;
          return sim;
      }()) {}

ReplugRun::~ReplugRun() {
    // The simulator is stopped before its link is deleted, and the link goes before the folder,
    // because rmdir removes only an empty directory.
    simulator_.stop();
    if (!folder_.empty()) {
        ::unlink(link_.c_str());
        ::rmdir(folder_.c_str());
    }
}

int ReplugRun::between(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
}

std::chrono::milliseconds ReplugRun::left() const {
    // What remains of the cycle's bound, never below zero. Successive waits therefore use up one
    // budget between them and do not each get the full time.
    return std::max(
        std::chrono::milliseconds(0),
        std::chrono::duration_cast<std::chrono::milliseconds>(cycleDeadline_ - Clock::now()));
}

bool ReplugRun::waitFor(const std::function<bool(const Counters&)>& condition) {
    return simulator_.waitFor(condition, left());
}

void ReplugRun::fail(int n, const std::string& what) {
    // Cycles count from 0 in the code and from 1 in the messages.
    report_.failures.push_back("cycle " + std::to_string(n + 1) + ": " + what);
}

ReplugRun::Point ReplugRun::pickPoint() {
    // Out of 100 rolls, 1 to 30 choose the start resets, 31 to 65 the lists and 66 to 100 the
    // polls: 30, 35 and 35 percent.
    const int roll = between(1, 100);
    return roll <= 30 ? Point::StartResets : roll <= 65 ? Point::Lists : Point::Polls;
}

bool ReplugRun::reach(Point point, MonitorProcess& monitor) {
    // The counters are read before any list is sent, so commands applied while the lists are still
    // being sent already count towards the target.
    const Counters start = simulator_.counters();
    switch (point) {
        case Point::StartResets: {
            // Polling has just (re)started and is resetting every address in turn.
            const uint64_t target = total(start.commandsApplied) + between(1, 12);
            return waitFor([&](const Counters& c) { return total(c.commandsApplied) >= target; });
        }
        case Point::Lists: {
            // Lists queued behind the polls; the link goes somewhere in one of them.
            const int lists = between(1, 4);
            for (int i = 0; i < lists; ++i) {
                monitor.send("reset-all");
            }
            // Addresses 2 to 20 make 19 devices, so three lists allow a target of 1 to 57 further
            // commands, and the unplug can fall in the first list, the last one or between two.
            const int devices = kLastDevice - kFirstDevice + 1;
            const uint64_t target = total(start.commandsApplied) + between(1, devices * lists);
            return waitFor([&](const Counters& c) { return total(c.commandsApplied) >= target; });
        }
        case Point::Polls: {
            const uint64_t target = total(start.queries) + between(1, 150);
            return waitFor([&](const Counters& c) { return total(c.queries) >= target; });
        }
    }
    return false;
}

bool ReplugRun::changeSeen(int n, MonitorProcess& monitor) {
    // Twice polled since the return: past the reset of every address, which would clear it.
    const uint64_t polled = simulator_.counters().queries[kWatched] + 2;
    if (!waitFor([&](const Counters& c) { return c.queries[kWatched] >= polled; })) {
        fail(n, "address " + std::to_string(kWatched) + " is not polled after the return");
        return false;
    }
    // The new state is set only once polling has been seen to go on, so a missing line points at
    // the monitor's handling of the change and not at a bus that is still silent.
    simulator_.execute("set " + std::to_string(kWatched) + " loop1=fire");
    const bool seen = monitor.waitForLines(
        [&](const std::vector<std::string>& lines) {
            // Earlier cycles left the same fire text in the log, so the search starts at the
            // return of this cycle. If that line is missing, the index is lines.size() and the
            // empty range finds nothing.
            const std::size_t back = nthSystemLine(lines, kLinkBack, n + 1);
            return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(back), lines.end(),
                               [](const std::string& l) {
                                   const std::optional<LogLine> p = LogLine::parse(l);
                                   return p && p->address == kWatched &&
                                          p->text == "Шлейф 1 - пожар";
                               });
        },
        left());
    // Back to norm for the next cycle, whatever the monitor makes of it.
    simulator_.execute("set " + std::to_string(kWatched) + " loop1=norm");
    if (!seen) {
        fail(n,
             "the fire at address " + std::to_string(kWatched) + " after the return is not logged");
        return false;
    }
    ++report_.changesSeen;
    return true;
}

bool ReplugRun::cycle(int n, Point point, MonitorProcess& monitor) {
    if (!reach(point, monitor)) {
        fail(n, "the chosen point of polling or commands never came");
        return false;
    }
    // Counted as soon as the point is reached, so after a failed cycle these three can add up to
    // one more than the completed cycles.
    ++(point == Point::StartResets ? report_.duringStartResets
       : point == Point::Lists     ? report_.duringLists
                                   : report_.duringPolls);
    // Anywhere in a write, a receive window, an acknowledgement or a pause.
    std::this_thread::sleep_for(std::chrono::microseconds(between(0, 25000)));
    if (!simulator_.execute("unplug").ok) {
        fail(n, "the simulator cannot unplug");
        return false;
    }
    // The clock starts after the simulator has carried out the unplug, so the time measured leaves
    // out the command itself.
    const Clock::time_point unplugged = Clock::now();
    const std::string waiting = kWaitingPrefix + link_;
    if (!monitor.waitForLines(
            [&](const std::vector<std::string>& lines) {
                return systemLines(lines, waiting) >= n + 1;
            },
            left())) {
        fail(n, "no waiting line after the unplug; stderr: " + monitor.errors());
        return false;
    }
    report_.waitingMs.push_back(msSince(unplugged));
    // The losses are counted once the waiting line is there, as the loss has to come before it.
    // Each earlier cycle left exactly one, so with n = 4 five losses pass, and six are reported as
    // logged 2 times.
    const int losses = systemLines(monitor.lines(), kLinkLost);
    if (losses != n + 1) {
        fail(n, "the loss is logged " + std::to_string(losses - n) + " times");
        return false;
    }
    // At a random moment of the wait, which may still be settling.
    std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 500)));
    const zorvel_sim::Simulator::Reply replug = simulator_.execute("replug");
    if (!replug.ok) {
        fail(n, "the simulator cannot replug: " + replug.text);
        return false;
    }
    const Clock::time_point replugged = Clock::now();
    if (!monitor.waitForLines(
            [&](const std::vector<std::string>& lines) {
                return systemLines(lines, kLinkBack) >= n + 1;
            },
            left())) {
        fail(n, "the return is not logged; stderr: " + monitor.errors());
        return false;
    }
    report_.reconnectedMs.push_back(msSince(replugged));
    return true;
}

ReplugReport ReplugRun::run() {
    if (folder_.empty()) {
        report_.failures.push_back("cannot make a folder for the link");
        return report_;
    }
    const std::string variant = options_.extended ? " variant=extended" : "";
    for (int a = kFirstDevice; a <= kLastDevice; ++a) {
        simulator_.execute("add " + std::to_string(a) + variant);
    }
    std::string error;
    if (!simulator_.start(&error)) {
        report_.failures.push_back("the simulator does not start: " + error);
        return report_;
    }
    std::vector<std::string> arguments = {"--port", link_, "--reconnect", "--no-journal"};
    if (options_.extended) {
        arguments.insert(arguments.end(), {"--protocol", "extended"});
    }
    MonitorProcess monitor(options_.monitorProgram, arguments);
    if (!monitor.started()) {
        report_.failures.push_back("cannot start " + options_.monitorProgram);
        return report_;
    }
    for (int n = 0; n < options_.cycles; ++n) {
        // This bound covers the check of the previous return as well as the new cycle, since
        // changeSeen() and cycle() both draw on it.
        cycleDeadline_ = Clock::now() + options_.cycleBound;
        const Point point = pickPoint();
        // A return followed at once by the next unplug leaves no time to see polling go on;
        // the change is looked for when polling is let run.
        if (n > 0 && point != Point::StartResets && !changeSeen(n - 1, monitor)) {
            break;
        }
        if (!cycle(n, point, monitor)) {
            break;
        }
        ++report_.cycles;
        if (options_.progress && (n + 1) % 10 == 0) {
            std::fprintf(options_.progress, "replugged %d times\n", n + 1);
            std::fflush(options_.progress);
        }
    }
    // The last return has no following cycle to check it, so it is checked here under a fresh
    // bound. After a failure the check is left out, as the link may still be unplugged.
    cycleDeadline_ = Clock::now() + options_.cycleBound;
    if (report_.passed() && report_.cycles > 0) {
        changeSeen(report_.cycles - 1, monitor);
    }
    // Quit is sent after a failed loop too, so the monitor is ended and its exit status recorded
    // in either case. If it has to be killed, exitStatus stays -1.
    monitor.send("quit");
    const std::optional<int> status = monitor.wait(std::chrono::seconds(15));
    if (!status) {
        monitor.kill();
        report_.failures.push_back("the monitor still runs 15 s after quit");
    } else {
        report_.exitStatus = *status;
        if (*status != 0) {
            report_.failures.push_back("exit status " + std::to_string(*status) +
                                       " after quit; stderr: " + monitor.errors());
        }
    }
    // Counting again after the end catches duplicates that came after a cycle's own check. A cycle
    // broken off between loss and return shows here as well: its loss was logged, but the cycle is
    // not in report_.cycles.
    const std::vector<std::string> lines = monitor.lines();
    for (const auto& [text, what] : {std::pair<std::string, const char*>{kLinkLost, "losses"},
                                     {kWaitingPrefix + link_, "waiting lines"},
                                     {kLinkBack, "returns"}}) {
        const int count = systemLines(lines, text);
        if (count != report_.cycles) {
            report_.failures.push_back(std::string(what) + " logged " + std::to_string(count) +
                                       " times over " + std::to_string(report_.cycles) + " cycles");
        }
    }
    return report_;
}

}  // namespace soak
