/*
 * Unplugs a simulated converter over and over while a monitor polls it, then disturbs the line,
 * and gathers counts and failures in report_. run() alternates unplugHeadless(), which starts the
 * monitor program anew, with unplugInProcess(), which keeps one engine; both take their moment
 * from randomPoint() and unplug(). If nothing has failed, lineFaults() runs the program under
 * noise, cut answers and bad check sums and passes its log to checkPicture(), which holds it
 * against the simulator's devices.
 */
#include "FaultRun.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <thread>

#include "ExpectedDevice.h"
#include "LogLine.h"
#include "MonitorProcess.h"
#include "kestrava/Kestrava.h"
#include "zorvel_system/RecordingListener.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;
using zorvel_sim::Counters;
using zorvel_sim::DeviceState;
using zorvel_sim::Variant;

// This text and the next are compared for equality with what the monitor logs, so they must change
// together with its wording.
const std::string kLinkLost = "Нет связи с преобразователем USB-RS485";
const std::string kDeviceLost = "Прибор не отвечает";
// The message in unplugHeadless() spells this number out and must be changed with it.
constexpr int kConverterLostStatus = 3;

// The uint64_t start value sets the type of the sum; a plain 0 would add up in int.
uint64_t total(const Counters::PerAddress& perAddress) {
    return std::accumulate(perAddress.begin(), perAddress.end(), uint64_t{0});
}

// Names that begin with a dot are skipped, which leaves out "." and "..". If the directory cannot
// be opened the result is -1.
int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        ::closedir(dir);
    }
    // The directory's own descriptor.
    return count - 1;
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

void FaultReport::print(std::FILE* out) const {
    std::fprintf(out,
                 "unplugged:       %d times (%d of them during the reset commands; %d with the "
                 "monitor program, %d in-process)\n",
                 unplugs, unplugsDuringCommands, headlessRuns, unplugs - headlessRuns);
    std::fprintf(out, "longest stop:    %.0f ms from the unplug to the monitor program's exit\n",
                 longestStopMs);
    std::fprintf(out, "descriptors:     %d open after the first unplug, %d after the last\n",
                 descriptorsFirst, descriptorsLast);
    if (queries == 0) {
        std::fprintf(out, "line faults:     none\n");
    } else {
        std::fprintf(out, "line faults:     ");
        // Empty before the first kind and a comma after it, so the list has no comma at either
        // end.
        const char* separator = "";
        for (const auto& [kind, count] : faults) {
            // The cast matches %llu on platforms where uint64_t is another type, such as unsigned
            // long.
            std::fprintf(out, "%s%s %llu", separator, kind.c_str(),
                         static_cast<unsigned long long>(count));
            separator = ", ";
        }
        std::fprintf(out, " over %llu queries\n", static_cast<unsigned long long>(queries));
        std::fprintf(out, "logged meanwhile:\n");
        for (const auto& [text, count] : events) {
            std::fprintf(out, "  %6llu  %s\n", static_cast<unsigned long long>(count),
                         text.c_str());
        }
        std::fprintf(out, "monitor exit:    %d\n", noiseExitStatus);
    }
    for (const std::string& f : failures) {
        std::fprintf(out, "FAILED: %s\n", f.c_str());
    }
    std::fprintf(out, "%s\n", passed() ? "PASS" : "FAIL");
}

// The initialisers read options_, not the moved-from parameter, so options_ must be declared
// before generator_ and simulator_ in the class: members are initialised in order of declaration.
FaultRun::FaultRun(FaultOptions options)
    : options_(std::move(options)), generator_(options_.seed, options_.extended), simulator_([&] {
          zorvel_sim::SimulatorOptions sim;
          sim.seed = options_.seed;
          // Nothing reads the trace here; hours of it would only fill memory.
          sim.traceCapacity = 0;
          return sim;
      }()) {}

FaultRun::~FaultRun() = default;

void FaultRun::populate() {
    const Variant polled = options_.extended ? Variant::Extended : Variant::Standard;
    // One device in the middle answers in the other variant; lineFaults() looks this address up
    // again to limit its bad check sums.
    otherVariantAddress_ = 11;
    for (int a = 2; a <= 20; ++a) {
        simulator_.setDevice(
            generator_.device(a, a == otherVariantAddress_ ? generator_.otherVariant() : polled));
    }
    // Only extended polling reaches addresses above 63. It adds nine devices to the nineteen at 2
    // to 20.
    if (options_.extended) {
        for (int a = 100; a <= 108; ++a) {
            simulator_.setDevice(generator_.device(a, polled));
        }
    }
}

FaultReport FaultRun::run() {
    populate();
    std::string error;
    if (!simulator_.start(&error)) {
        report_.failures.push_back("the simulator does not start: " + error);
        return report_;
    }
    // The first failing cycle ends the loop, since a cycle that returns early may not have
    // replugged the converter for the next.
    for (int cycle = 0; cycle < options_.unplugs && report_.failures.empty(); ++cycle) {
        // Every other time the engine in this process, which keeps one facade across all its
        // reconnections, as the operator's window does.
        if (cycle % 2 == 0) {
            unplugHeadless(cycle);
        } else {
            unplugInProcess(cycle);
        }
        (report_.descriptorsFirst < 0 ? report_.descriptorsFirst : report_.descriptorsLast) =
            openDescriptors();
        if (options_.progress && (cycle + 1) % 10 == 0) {
            std::fprintf(options_.progress, "unplugged %d times\n", cycle + 1);
            std::fflush(options_.progress);
        }
    }
    // The first count is taken after the first cycle and the last is overwritten by each later
    // one. Growth by a single descriptor fails the run.
    if (report_.descriptorsLast > report_.descriptorsFirst) {
        report_.failures.push_back("open descriptors grew from " +
                                   std::to_string(report_.descriptorsFirst) + " to " +
                                   std::to_string(report_.descriptorsLast) + " over the unplugs");
    }
    // The engine goes while listener_, to which it was given a raw pointer, still exists, and
    // before the monitor program takes the port.
    engine_.reset();
    if (report_.failures.empty() && options_.noiseSeconds > 0) {
        lineFaults();
    }
    simulator_.stop();
    return report_;
}

// Lets the monitor run up to a random moment and returns true if that moment was sought among the
// reset commands at the start. The waits' results are ignored: on a timeout the caller unplugs all
// the same.
bool FaultRun::randomPoint(const std::function<void()>& resetAll) {
    const Counters start = simulator_.counters();
    // Targets are counted from a snapshot, so the totals of earlier cycles do not matter: with 40
    // commands applied and a draw of 5, the wait ends at 45.
    if (generator_.chance(0.3)) {
        // During the reset of every address that begins each start of polling.
        const uint64_t target = total(start.commandsApplied) + generator_.between(1, 12);
        simulator_.waitFor([&](const Counters& c) { return total(c.commandsApplied) >= target; },
                           std::chrono::seconds(20));
        return true;
    }
    // One new query shows that polling has begun, so the resets sent below fall among polls and
    // not among the commands of the start.
    simulator_.waitFor([&](const Counters& c) { return total(c.queries) > total(start.queries); },
                       std::chrono::seconds(30));
    if (generator_.chance(0.5)) {
        // Commands from another thread in between the polls.
        resetAll();
    }
    // Counted afresh after the optional resets, so that 1 to 150 further queries pass from here
    // on.
    const uint64_t target = total(simulator_.counters().queries) + generator_.between(1, 150);
    simulator_.waitFor([&](const Counters& c) { return total(c.queries) >= target; },
                       std::chrono::seconds(30));
    return false;
}

void FaultRun::unplug() {
    // Anywhere in the write, the receive window, the acknowledgement or the pause.
    std::this_thread::sleep_for(std::chrono::microseconds(generator_.between(0, 25000)));
    const zorvel_sim::Simulator::Reply reply = simulator_.execute("unplug");
    if (!reply.ok) {
        report_.failures.push_back("unplug: " + reply.text);
    }
    ++report_.unplugs;
}

// Callers ask portPath() again in the next cycle and do not keep the old path, as the port may be
// a new one.
void FaultRun::replug() {
    const zorvel_sim::Simulator::Reply reply = simulator_.execute("replug");
    if (!reply.ok) {
        report_.failures.push_back("replug: " + reply.text);
    }
}

// One cycle with the monitor program as a child process. After the unplug it must end by itself
// within 15 s, with the status for a lost converter and exactly one line about the lost link.
void FaultRun::unplugHeadless(int cycle) {
    std::vector<std::string> arguments = {"--port", simulator_.portPath(), "--no-journal"};
    if (options_.extended) {
        arguments.insert(arguments.end(), {"--protocol", "extended"});
    }
    // run() passes only even cycles here, so every second one of these runs, 0, 4, 8 and so on,
    // polls all addresses.
    if (cycle % 4 == 0) {
        arguments.push_back("--all-addresses");
    }
    MonitorProcess monitor(options_.monitorProgram, arguments);
    if (!monitor.started()) {
        report_.failures.push_back("cannot start " + options_.monitorProgram);
        return;
    }
    ++report_.headlessRuns;
    if (randomPoint([&] { monitor.send("reset-all"); })) {
        ++report_.unplugsDuringCommands;
    }
    unplug();
    // Taken after unplug() returns, so its random delay does not count towards longestStopMs.
    const Clock::time_point unplugged = Clock::now();
    const std::optional<int> status = monitor.wait(std::chrono::seconds(15));
    const std::string where = "unplug " + std::to_string(cycle + 1) + ": ";
    // No value means the wait ran out. The child is killed, and the cycle ends without a replug.
    if (!status) {
        monitor.kill();
        report_.failures.push_back(where + "the monitor program still runs 15 s after the unplug");
        return;
    }
    report_.longestStopMs = std::max(report_.longestStopMs, msSince(unplugged));
    const std::vector<std::string> lines = monitor.lines();
    const auto reports = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        const std::optional<LogLine> parsed = LogLine::parse(l);
        return parsed && parsed->address < 0 && parsed->text == kLinkLost;
    });
    // Zero would mean that the loss went unreported, and two or more that it was reported
    // repeatedly. Lines that carry a device address are not counted.
    if (reports != 1) {
        report_.failures.push_back(where + "the lost converter was logged " +
                                   std::to_string(reports) + " times");
    }
    if (*status != kConverterLostStatus) {
        report_.failures.push_back(where + "exit status " + std::to_string(*status) +
                                   " instead of 3; stderr: " + monitor.errors());
    }
    replug();
}

// One cycle with the engine in this process. Engine and listener are made on the first call and
// kept, so each later call tests a reconnection of the same objects.
void FaultRun::unplugInProcess(int cycle) {
    if (!engine_) {
        engine_ = std::make_unique<kestrava::Kestrava>();
        listener_ = std::make_unique<zorvel_system::testing::RecordingListener>();
        engine_->setListener(listener_.get());
    }
    // Must come before the new connection: a lost link recorded in the previous cycle would
    // satisfy the wait below at once.
    listener_->clear();
    const std::string where = "unplug " + std::to_string(cycle + 1) + " (in-process): ";
    if (!engine_->connect(simulator_.portPath())) {
        report_.failures.push_back(where + "the engine cannot open the new port " +
                                   simulator_.portPath());
        return;
    }
    if (options_.extended) {
        engine_->setNewProtocol();
    } else {
        engine_->setOldProtocol();
    }
    // Only odd cycles come here, so 1, 5, 9 use the fast query and 3, 7, 11 do not.
    engine_->setFastQuery(cycle % 4 == 1);
    engine_->startQuery();
    if (randomPoint([&] { engine_->resetAll(); })) {
        ++report_.unplugsDuringCommands;
    }
    unplug();
    const bool reported = listener_->waitFor(
        [](const std::vector<zorvel_system::testing::Record>& records) {
            return std::any_of(records.begin(), records.end(), [](const auto& r) {
                return r.callback == "onDisconnect" && r.text == kLinkLost;
            });
        },
        std::chrono::seconds(10));
    // Does not return, so the engine is still stopped, disconnected and the converter replugged.
    if (!reported) {
        report_.failures.push_back(where + "no lost link reported within 10 s");
    }
    // As the operator's window does on a lost link: stop polling, then close the port.
    engine_->stopQuery();
    engine_->disconnect();
    replug();
}

// Runs the monitor program on a line that stays plugged in but is disturbed. It warms up, injects
// faults for noiseSeconds, lets them run out, quits the program and then judges its log.
void FaultRun::lineFaults() {
    std::vector<std::string> arguments = {"--port", simulator_.portPath(), "--all-addresses",
                                          "--no-journal"};
    if (options_.extended) {
        arguments.insert(arguments.end(), {"--protocol", "extended"});
    }
    MonitorProcess monitor(options_.monitorProgram, arguments);
    if (!monitor.started()) {
        report_.failures.push_back("cannot start " + options_.monitorProgram);
        return;
    }
    // Two whole passes before the first fault, so that every device has been found.
    const int highest = options_.extended ? 127 : 63;
    const uint64_t before = simulator_.counters().queries[static_cast<std::size_t>(highest)];
    simulator_.waitFor(
        [&](const Counters& c) {
            return c.queries[static_cast<std::size_t>(highest)] >= before + 2;
        },
        std::chrono::seconds(60));
    // Lines up to here belong to the warm-up and are left out of the event counts and the search
    // for losses. checkPicture() still gets them, because they hold the first find of each device.
    const std::size_t firstLine = monitor.lineCount();
    const uint64_t queriesAtStart = total(simulator_.counters().queries);

    std::vector<int> addresses;
    for (const DeviceState& d : simulator_.devices()) {
        addresses.push_back(d.address);
    }
    const Clock::time_point end =
        Clock::now() +
        std::chrono::milliseconds(static_cast<long long>(options_.noiseSeconds * 1000));
    uint64_t seen = total(simulator_.counters().queries);
    while (Clock::now() < end) {
        // The 2 s limit brings the loop back to the end time and the check on the program even if
        // polling stalls.
        simulator_.waitFor([&](const Counters& c) { return total(c.queries) > seen; },
                           std::chrono::seconds(2));
        const uint64_t now = total(simulator_.counters().queries);
        // One draw for each query since the last look, so the fault rate holds even if several
        // arrived at once. With a rate of 0.1, 50 queries bring about 5 faults.
        for (; seen < now; ++seen) {
            if (!generator_.chance(options_.faultRate)) {
                continue;
            }
            const int a = addresses[static_cast<std::size_t>(
                generator_.between(0, static_cast<int>(addresses.size()) - 1))];
            const std::string at = std::to_string(a);
            const std::optional<DeviceState> device = simulator_.device(a);
            // The length of a whole answer in bytes. A cut falls between 0 and length - 1, so at
            // least one byte is lost: 0 to 6 for a standard device.
            const int length = device && device->variant == Variant::Extended ? 10 : 7;
            // Above 30 bad answers in a row a standard device polled in the extended variant is
            // rightly lost: its short answers with a bad check sum count as none.
            const int storm = a == otherVariantAddress_ ? 10 : 20;
            const int roll = generator_.between(0, 99);
            std::string command;
            std::string kind;
            // The limits are cumulative: 30 in 100 faults are noise before an answer, 25 cuts, 20
            // check-sum storms, 15 noise on the line and 10 state changes. A roll of 54 is a cut,
            // 55 a storm.
            if (roll < 30) {
                command = "noise " + std::to_string(generator_.between(1, 12)) + " " + at;
                kind = "noise before an answer";
            } else if (roll < 55) {
                command = "cut " + at + " " + std::to_string(generator_.between(0, length - 1));
                kind = "cut answer";
            } else if (roll < 75) {
                command = "crc " + at + " " + std::to_string(generator_.between(1, storm));
                kind = "check-sum storm";
            } else if (roll < 90) {
                command = "noise " + std::to_string(generator_.between(1, 64));
                kind = "noise on the line";
            } else if (device) {
                // Goes straight to the simulator, so command stays empty and only the kind is
                // counted below.
                simulator_.setDevice(generator_.modified(*device));
                kind = "state change";
            }
            if (!command.empty()) {
                const zorvel_sim::Simulator::Reply reply = simulator_.execute(command);
                if (!reply.ok) {
                    report_.failures.push_back(command + ": " + reply.text);
                }
            }
            if (!kind.empty()) {
                ++report_.faults[kind];
            }
        }
        // A wait of zero only asks whether the program has ended; any status here is a failure,
        // since nobody has told it to quit.
        if (monitor.wait(std::chrono::milliseconds(0))) {
            report_.failures.push_back("the monitor program ended under line faults; stderr: " +
                                       monitor.errors());
            return;
        }
    }
    // Let every pending fault be used up, then two clean polls of every device.
    const Clock::time_point drainEnd = Clock::now() + std::chrono::seconds(120);
    // Faults are used up by answers, so the list is read again after each new query. The 120 s
    // limit keeps a fault that is never used up from blocking the run.
    for (;;) {
        const std::vector<DeviceState> devices = simulator_.devices();
        const bool pending = std::any_of(devices.begin(), devices.end(), [](const DeviceState& d) {
            return d.badCrcAnswers > 0 || d.cutAfter >= 0 || d.noiseBefore > 0;
        });
        if (!pending || Clock::now() > drainEnd) {
            break;
        }
        const uint64_t q = total(simulator_.counters().queries);
        simulator_.waitFor([&](const Counters& c) { return total(c.queries) > q; },
                           std::chrono::seconds(2));
    }
    const Counters drained = simulator_.counters();
    simulator_.waitFor(
        [&](const Counters& c) {
            // Each device's own counter must grow by two; a sum over all addresses could be
            // reached without some device being polled.
            return std::all_of(addresses.begin(), addresses.end(), [&](int a) {
                const auto i = static_cast<std::size_t>(a);
                return c.queries[i] >= drained.queries[i] + 2;
            });
        },
        std::chrono::seconds(60));
    report_.queries = total(simulator_.counters().queries) - queriesAtStart;

    monitor.send("quit");
    const std::optional<int> status = monitor.wait(std::chrono::seconds(15));
    if (!status) {
        monitor.kill();
        report_.failures.push_back("the monitor program did not stop within 15 s of quit");
        return;
    }
    report_.noiseExitStatus = *status;
    // After quit the status must be 0, unlike the one for a lost converter.
    if (*status != 0) {
        report_.failures.push_back("the monitor program ended with status " +
                                   std::to_string(*status) + "; stderr: " + monitor.errors());
    }
    const std::vector<std::string> lines = monitor.lines();
    for (std::size_t i = firstLine; i < lines.size(); ++i) {
        const std::optional<LogLine> parsed = LogLine::parse(lines[i]);
        // A line that does not parse is counted under its whole text with a prefix, so it shows up
        // in the report.
        ++report_.events[parsed ? parsed->text : "(no log line) " + lines[i]];
        if (parsed && (parsed->text == kLinkLost || parsed->text == kDeviceLost)) {
            report_.failures.push_back("under line faults: " + lines[i]);
        }
    }
    checkPicture(lines);
}

// Replays the whole log into a picture of each address, as a reader of the log would form it, and
// compares that with the simulator's devices. It relies on the faults being drained and each
// device polled since.
void FaultRun::checkPicture(const std::vector<std::string>& lines) {
    struct Picture {
        bool present = false;
        bool wrongProtocol = false;
        std::string loops[2];
        std::string lines[2];
    };
    // Serves for loops and lines alike, because both tables have the same word for state 1.
    const std::string norm = ExpectedDevice::loopText(1);
    static const std::string kLoop = "Шлейф ";
    static const std::string kLine = "Линия сигнализации ";
    std::map<int, Picture> pictures;
    for (const std::string& line : lines) {
        const std::optional<LogLine> parsed = LogLine::parse(line);
        if (!parsed || parsed->address < 0) {
            continue;
        }
        Picture& p = pictures[parsed->address];
        const std::string& text = parsed->text;
        // After these three events only departures from norm are logged. Without filling in norm
        // here, a loop that stayed in norm would be left blank and fail the comparison.
        if (text == "Обнаружен прибор" || text == "Получен сброс от прибора" ||
            text == "Отправка команды - OK") {
            if (text == "Обнаружен прибор") {
                p = Picture{};
                p.present = true;
            }
            p.loops[0] = p.loops[1] = p.lines[0] = p.lines[1] = norm;
        } else if (text == kDeviceLost) {
            p = Picture{};
        } else if (text.rfind("Несоответствие протокола", 0) == 0) {
            p.wrongProtocol = true;
        } else if (text.rfind(kLoop, 0) == 0 && text.find(" - ") != std::string::npos) {
            // The digit follows the prefix, and the state starts three bytes after the separator
            // begins: "Шлейф 2 - пожар" sets loops[1] to "пожар".
            p.loops[text[kLoop.size()] == '2' ? 1 : 0] = text.substr(text.find(" - ") + 3);
        } else if (text.rfind(kLine, 0) == 0 && text.find(" - ") != std::string::npos) {
            p.lines[text[kLine.size()] == '4' ? 1 : 0] = text.substr(text.find(" - ") + 3);
        }
    }
    const Variant polled = options_.extended ? Variant::Extended : Variant::Standard;
    for (const DeviceState& d : simulator_.devices()) {
        // An address that was never logged gets an empty picture here and is reported as not
        // present.
        const Picture& p = pictures[d.address];
        const std::string where = "after the faults, address " + std::to_string(d.address) + ": ";
        if (!p.present) {
            report_.failures.push_back(where + "the log does not show the device present");
            continue;
        }
        if (d.variant != polled) {
            // For a device of the other variant the mismatch notice is all that can be checked, as
            // its states are not logged.
            if (!p.wrongProtocol) {
                report_.failures.push_back(where + "the other variant was never reported");
            }
            continue;
        }
        const int loops[2] = {static_cast<int>(d.loop1), static_cast<int>(d.loop2)};
        const int signalLines[2] = {static_cast<int>(d.line3), static_cast<int>(d.line4)};
        for (int i = 0; i < 2; ++i) {
            // An unknown state is never reported; the last known one stands.
            if (loops[i] != 0 && p.loops[i] != ExpectedDevice::loopText(loops[i])) {
                report_.failures.push_back(where + "loop " + std::to_string(i + 1) + " shown as '" +
                                           p.loops[i] + "', is '" +
                                           ExpectedDevice::loopText(loops[i]) + "'");
            }
            if (signalLines[i] != 0 && p.lines[i] != ExpectedDevice::lineText(signalLines[i])) {
                report_.failures.push_back(where + "line " + std::to_string(i + 3) + " shown as '" +
                                           p.lines[i] + "', is '" +
                                           ExpectedDevice::lineText(signalLines[i]) + "'");
            }
        }
    }
}

}  // namespace soak
