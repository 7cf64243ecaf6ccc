/*
 * Changes simulated devices at random while the monitor program polls them, predicts through a
 * model per address which events must be logged, and compares that with the real log at the end.
 * Each address has a slot with its model, its expected texts and readyAt, the query count at which
 * it may be touched again. The loop in run() advances systemReset() and then calls step() for each
 * slot that is due, which starts a change or finishes a pending one. Reset-bit pulses and
 * check-sum bursts are predicted afterwards from the trace. A system reset touches all watched
 * slots, so it waits until they have settled.
 */
#include "SoakRun.h"

#include <chrono>
#include <limits>
#include <memory>

#include "AnswersRead.h"
#include "LogLine.h"
#include "MonitorProcess.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;
using zorvel_sim::Counters;
using zorvel_sim::DeviceState;
using zorvel_sim::TraceEntry;
using zorvel_sim::Variant;

// Polls of a device that is known to the monitor and stops answering, before it is lost.
constexpr uint64_t kLostAfterQueries = 30;
// Tested against the first byte of a traced answer in countResetAnswers().
constexpr uint8_t kResetBit = 0x04;

zorvel_sim::SimulatorOptions simulatorOptions(unsigned seed) {
    zorvel_sim::SimulatorOptions options;
    // Enough history to count the answers of a reset-bit pulse, which lasts a few passes.
    options.traceCapacity = 50000;
    options.seed = seed;
    return options;
}

bool traceReaches(double ms, const std::vector<TraceEntry>& trace) {
    // The oldest entry must be no younger than the moment asked for; otherwise entries since then
    // may have been dropped and a count would come out too low. An empty trace proves nothing and
    // counts as too short.
    return !trace.empty() && trace.front().timeMs <= ms;
}

}  // namespace

void SoakReport::print(std::FILE* out) const {
    std::fprintf(out, "changes made:   %llu (", static_cast<unsigned long long>(changesMade));
    const char* separator = "";
    for (const auto& [kind, count] : changes) {
        std::fprintf(out, "%s%s %llu", separator, kind.c_str(),
                     static_cast<unsigned long long>(count));
        separator = ", ";
    }
    std::fprintf(out, ")\n");
    std::fprintf(out, "queries:        %llu in %.0f s\n", static_cast<unsigned long long>(queries),
                 seconds);
    std::fprintf(out, "events expected: %zu\n", totals.expected);
    std::fprintf(out, "events seen:     %zu\n", totals.seen);
    std::fprintf(out, "missing:         %zu\n", totals.missing);
    std::fprintf(out, "extra:           %zu\n", totals.extra);
    std::fprintf(out, "out of order:    %zu\n", totals.outOfOrder);
    std::fprintf(out, "monitor exit:    %d\n", exitStatus);
    for (const std::string& d : differences) {
        std::fprintf(out, "  %s\n", d.c_str());
    }
    if (!monitorErrors.empty()) {
        std::fprintf(out, "monitor stderr:\n%s", monitorErrors.c_str());
    }
    if (!failure.empty()) {
        std::fprintf(out, "FAILED: %s\n", failure.c_str());
    }
    std::fprintf(out, "%s\n", passed() ? "PASS" : "FAIL");
}

SoakRun::SoakRun(SoakOptions options)
    : options_(std::move(options)),
      generator_(options_.seed, options_.extended),
      simulator_(simulatorOptions(options_.seed)),
      slots_(static_cast<std::size_t>(highestAddress() + 1)) {}

Variant SoakRun::polledVariant() const {
    return options_.extended ? Variant::Extended : Variant::Standard;
}

void SoakRun::expect(int address, const std::vector<std::string>& texts) {
    std::vector<std::string>& list = slots_[static_cast<std::size_t>(address)].expected;
    // Texts are kept in the order in which the monitor must log them. The length of this list also
    // serves as a position: change() stores it in the history and run() sets it against the index
    // of the first difference.
    list.insert(list.end(), texts.begin(), texts.end());
}

uint64_t SoakRun::totalQueries() const {
    uint64_t sum = 0;
    for (uint64_t q : simulator_.counters().queries) {
        sum += q;
    }
    return sum;
}

uint64_t SoakRun::queries(int address) const {
    return simulator_.counters().queries[static_cast<std::size_t>(address)];
}

SoakReport SoakRun::run() {
    const Clock::time_point began = Clock::now();
    for (int a = 0; a <= highestAddress(); ++a) {
        // About 40 percent of the addresses start with a device. The empty ones take part as well:
        // the model is fed their silence, and change() may add a device there later.
        if (generator_.chance(0.4)) {
            simulator_.setDevice(generator_.device(a, generator_.variantFor(a, 0.05)));
        }
    }
    std::string error;
    if (!simulator_.start(&error)) {
        report_.failure = "the simulator does not start: " + error;
        return report_;
    }
    // The run leaves no journal behind, and no user's journal is written by a test.
    std::vector<std::string> arguments = {"--port", simulator_.portPath(), "--no-journal"};
    if (!options_.monitorDefaults) {
        arguments.insert(arguments.end(), {"--all-addresses", "--no-auto-reset"});
    }
    if (options_.extended) {
        arguments.insert(arguments.end(), {"--protocol", "extended"});
    }
    auto monitor = std::make_unique<MonitorProcess>(options_.monitorProgram, arguments);
    if (!monitor->started()) {
        report_.failure = "cannot start " + options_.monitorProgram;
        return report_;
    }

    // Polling begins by resetting every address: a device of the polled variant confirms, and
    // the monitor takes it for present; the devices clear their alarms and latched tamper.
    systemExpected_ = {"Сброс всех адресов"};
    for (int a = 0; a <= highestAddress(); ++a) {
        // An empty address, or one with a device of the other variant, passes false: no
        // confirmation of the reset is expected from it.
        const std::optional<DeviceState> device = simulator_.device(a);
        expect(a, slots_[static_cast<std::size_t>(a)].model.resetCommand(
                      device && device->variant == polledVariant()));
    }
    if (!simulator_.waitFor([](const Counters& c) { return c.queries[0] > 0; },
                            std::chrono::seconds(60))) {
        report_.failure = "the monitor did not start polling within 60 s";
        report_.monitorErrors = monitor->errors();
        return report_;
    }
    // The first pass (or the search) has begun; nothing has changed since the resets, so it sees
    // what they left. The search keeps the devices that the monitor then knows to be present.
    if (options_.monitorDefaults) {
        systemExpected_.push_back("Поиск приборов");
    }
    for (int a = 0; a <= highestAddress(); ++a) {
        Slot& slot = slots_[static_cast<std::size_t>(a)];
        const std::optional<DeviceState> device = simulator_.device(a);
        expect(a, device ? slot.model.answer(*device, options_.extended) : slot.model.noAnswer());
        // After a search the devices that were not found are no longer polled, so their slots are
        // left out. The largest possible readyAt keeps the wait at the foot of the loop from ever
        // waking for them.
        slot.watched = !options_.monitorDefaults || slot.model.present();
        // The first query is the one whose outcome was just predicted. Once the second has begun,
        // the first is over and the device may be changed.
        slot.readyAt = slot.watched ? 2 : std::numeric_limits<uint64_t>::max();
    }

    const Clock::time_point changesEnd =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(options_.seconds * 1000));
    Clock::time_point nextProgress = Clock::now() + std::chrono::seconds(10);
    for (bool changing = true;;) {
        // Once false, changing stays false. The loop then runs on without new changes until the
        // pending pulses, bursts and system reset are finished and the last polls have been made.
        changing = changing && Clock::now() < changesEnd;
        systemReset();
        const Counters counters = simulator_.counters();
        bool settled = systemReset_ == SystemReset::None;
        for (int a = 0; a <= highestAddress(); ++a) {
            Slot& slot = slots_[static_cast<std::size_t>(a)];
            if (!slot.watched) {
                continue;
            }
            const uint64_t q = counters.queries[static_cast<std::size_t>(a)];
            if (q >= slot.readyAt) {
                // While a system reset is under way no new change may start, but pending stages
                // still go on. Without that the reset would wait for ever for slots that cannot
                // settle.
                step(a, q, changing && systemReset_ == SystemReset::None);
            }
            // The count is read afresh and not taken from the snapshot, because step() may just
            // have moved readyAt forward.
            settled = settled && slot.pending == Pending::None && queries(a) >= slot.readyAt;
        }
        // A failure ends only the soaking; the monitor is still told to quit and the logs are
        // still compared, so the report shows what had been seen up to then.
        if (!report_.failure.empty()) {
            break;
        }
        if (!changing && settled) {
            break;
        }
        // A wait of zero only asks whether the process has ended. A status at this point means
        // that it stopped before it was told to.
        if (monitor->wait(std::chrono::milliseconds(0))) {
            report_.failure = "the monitor ended while it was being soaked";
            break;
        }
        if (options_.progress && Clock::now() >= nextProgress) {
            nextProgress += std::chrono::seconds(10);
            std::fprintf(options_.progress, "%6.0f s: %llu changes, %zu log lines\n",
                         std::chrono::duration<double>(Clock::now() - began).count(),
                         static_cast<unsigned long long>(report_.changesMade),
                         monitor->lineCount());
            std::fflush(options_.progress);
        }
        // Sleeps until some slot is due. The limit of 500 ms brings the loop round even on a
        // silent bus, so that the end time and the monitor's exit are still noticed.
        simulator_.waitFor(
            [&](const Counters& c) {
                if (systemReset_ != SystemReset::None) {
                    // Its stages follow any query at all.
                    return true;
                }
                for (int a = 0; a <= highestAddress(); ++a) {
                    if (c.queries[static_cast<std::size_t>(a)] >=
                        slots_[static_cast<std::size_t>(a)].readyAt) {
                        return true;
                    }
                }
                return false;
            },
            std::chrono::milliseconds(500));
    }

    monitor->send("quit");
    const std::optional<int> status = monitor->wait(std::chrono::seconds(30));
    if (!status) {
        monitor->kill();
        if (report_.failure.empty()) {
            report_.failure = "the monitor did not stop within 30 s of quit";
        }
    }
    report_.exitStatus = status.value_or(-1);
    report_.monitorErrors = monitor->errors();
    const Counters counters = simulator_.counters();
    for (uint64_t q : counters.queries) {
        report_.queries += q;
    }
    simulator_.stop();

    EventComparison::PerAddress expected;
    EventComparison::PerAddress seen;
    // The key -1 is the address that LogLine gives to lines without one, so the monitor's own
    // messages are compared as a list of their own.
    expected[-1] = systemExpected_;
    for (int a = 0; a <= highestAddress(); ++a) {
        expected[a] = slots_[static_cast<std::size_t>(a)].expected;
    }
    for (const std::string& line : monitor->lines()) {
        const std::optional<LogLine> parsed = LogLine::parse(line);
        if (parsed) {
            seen[parsed->address].push_back(parsed->text);
        } else {
            // A line that is no log line at all counts as invented.
            seen[-2].push_back(line);
        }
    }
    const EventComparison comparison(expected, seen);
    report_.totals = comparison.totals();
    report_.differences = comparison.differences();
    // What was done to a differing device just before its first difference, to tell a fault of
    // the monitor from one of this program.
    for (const auto& [address, index] : comparison.firstDifferences()) {
        if (address < 0 || address > highestAddress()) {
            continue;
        }
        for (const auto& [at, what] : slots_[static_cast<std::size_t>(address)].history) {
            // Picks changes from 8 events before the difference to 2 after it: for index 20 those
            // at 12 to 22. Adding 8 on the left avoids a subtraction that would fall below zero
            // for a small index.
            if (at + 8 >= index && at <= index + 2) {
                report_.differences.push_back("  адрес " + std::to_string(address) +
                                              ", before event " + std::to_string(at + 1) + ": " +
                                              what);
            }
        }
    }
    report_.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    return report_;
}

void SoakRun::step(int address, uint64_t q, bool changing) {
    Slot& slot = slots_[static_cast<std::size_t>(address)];
    // A pending stage comes before the test of changing, so a pulse or burst begun just before the
    // end is still completed and its events are expected.
    switch (slot.pending) {
        case Pending::ResetBitSet:
            clearResetBit(address);
            return;
        case Pending::ResetBitCleared:
        case Pending::CheckSumBurst: {
            std::string failure;
            if (!(slot.pending == Pending::CheckSumBurst ? countBadAnswers(address, failure)
                                                         : countResetAnswers(address, failure))) {
                report_.failure = failure;
            }
            // readyAt stays as it is, already reached, so the slot counts as settled at once and
            // may take its next change in the following round.
            slot.pending = Pending::None;
            return;
        }
        case Pending::None:
            break;
    }
    // Leaving readyAt alone keeps the slot settled, which is what lets the loop in run() come to
    // its end.
    if (!changing) {
        return;
    }
    // When the draw says no, the next one waits for another query of this address, so the rate of
    // changes follows the polling and not the speed of the loop.
    if (!generator_.chance(options_.changeChance)) {
        slot.readyAt = q + 1;
        return;
    }
    change(address, q);
}

// Makes one random change and predicts its events, except for the reset bit and the check-sum
// burst, whose events are counted later. The new state goes to the simulator and to the model
// alike, and readyAt then holds the slot back until the monitor must have noticed.
void SoakRun::change(int a, uint64_t q0) {
    Slot& slot = slots_[static_cast<std::size_t>(a)];
    const std::optional<DeviceState> truth = simulator_.device(a);
    // Queries of the poll that sees the change (all repeats of a poll that loses the device),
    // and of the polls after it that still belong to it (a burst of bad answers).
    uint64_t observing = 1;
    std::string kind;
    const std::size_t before = slot.expected.size();
    auto lose = [&] {
        // Presence is read before the model hears of the silence. A present device is lost after
        // 30 unanswered polls, an absent one shows its state in a single poll; either way the
        // model is told once.
        observing = slot.model.present() ? kLostAfterQueries : 1;
        expect(a, slot.model.noAnswer());
    };
    if (!truth) {
        DeviceState d = generator_.device(a, generator_.variantFor(a, 0.1));
        kind = "add";
        if (d.variant == polledVariant() && generator_.chance(0.15)) {
            // Corrupted answers first: an absent device is not found by them.
            d.badCrcAnswers = generator_.between(1, 3);
            kind = "add after bad check sums";
        }
        simulator_.setDevice(d);
        // The bad answers are spent before the good one, so they are expected first. With two of
        // them, three polls belong to this change.
        for (int i = 0; i < d.badCrcAnswers; ++i) {
            expect(a, slot.model.badCrc());
        }
        expect(a, slot.model.answer(d, options_.extended));
        observing = static_cast<uint64_t>(d.badCrcAnswers) + 1;
    } else if (truth->silent) {
        if (generator_.chance(0.6)) {
            DeviceState d = *truth;
            d.silent = false;
            simulator_.setDevice(d);
            expect(a, slot.model.answer(d, options_.extended));
            kind = "answers again";
        } else {
            simulator_.removeDevice(a);
            lose();
            kind = "remove";
        }
    } else {
        const bool polled = truth->variant == polledVariant();
        // For a device of the polled variant the shares are 8 percent remove, 7 silent, 10 reset
        // bit, 12 burst, 5 variant and 58 settings. For the other variant the rolls 15 to 36 fall
        // through, so 15 to 41 swap the variant below address 64 and change settings above.
        const int roll = generator_.between(0, 99);
        if (roll < 8) {
            simulator_.removeDevice(a);
            lose();
            kind = "remove";
        } else if (roll < 15) {
            DeviceState d = *truth;
            d.silent = true;
            simulator_.setDevice(d);
            lose();
            kind = "silent";
        } else if (roll < 25 && polled && options_.monitorDefaults) {
            if (systemReset_ != SystemReset::None) {
                slot.readyAt = q0 + 1;
                return;
            }
            // Made once every watched device has settled (systemReset).
            systemReset_ = SystemReset::Wanted;
            systemResetAddress_ = a;
            // A count already reached keeps this slot from holding up the reset it has just asked
            // for. The change is counted later, in systemReset(), once it is really made.
            slot.readyAt = q0;
            return;
        } else if (roll < 25 && polled) {
            DeviceState d = *truth;
            d.resetReceived = true;
            // The time is taken before the bit is set, so that no answer carrying it can be older
            // than the start of the count.
            slot.resetBitSetMs = simulator_.elapsedMs();
            simulator_.setDevice(d);
            slot.pending = Pending::ResetBitSet;
            kind = "reset bit";
            // No event is predicted yet. The wait is for one poll that begins with the bit set,
            // after which step() clears it.
            observing = 0;
        } else if (roll < 37 && polled) {
            // Counted in the trace once spent: an answer that came after the monitor's window
            // was never read (see answersRead).
            const int count = generator_.between(1, 4);
            slot.burstFromMs = simulator_.elapsedMs();
            simulator_.execute("crc " + std::to_string(a) + " " + std::to_string(count));
            slot.pending = Pending::CheckSumBurst;
            observing = static_cast<uint64_t>(count);
            kind = "check-sum burst";
        } else if (roll < 42 && a < 64) {
            const Variant other =
                truth->variant == Variant::Standard ? Variant::Extended : Variant::Standard;
            const DeviceState d = generator_.device(a, other);
            simulator_.setDevice(d);
            expect(a, slot.model.answer(d, options_.extended));
            kind = "variant";
        } else {
            const DeviceState d = generator_.modified(*truth);
            simulator_.setDevice(d);
            expect(a, slot.model.answer(d, options_.extended));
            kind = "settings";
        }
    }
    ++report_.changes[kind];
    ++report_.changesMade;
    {
        // The position is the length of the expected list before the change, where its first event
        // belongs. A pulse or burst adds its events later, but at the same place.
        const std::optional<DeviceState> now = simulator_.device(a);
        slot.history.emplace_back(before, kind + " at query " + std::to_string(q0) + " -> " +
                                              (now ? now->describe() : "no device"));
    }
    // With q0 = q1 = 40 a settings change is ready at 42 and the loss of a present device at 71.
    // If a poll began in between, q1 is 41 and the settings change has to wait until 44.
    const uint64_t q1 = queries(a);
    // A poll that began while the change was being made may or may not have seen it: wait for
    // one poll more. The last 1 is the poll after the observing ones, which must see no change.
    slot.readyAt = q1 + observing + (q1 != q0 ? 1 : 0) + 1;
}

void SoakRun::clearResetBit(int a) {
    Slot& slot = slots_[static_cast<std::size_t>(a)];
    std::optional<DeviceState> d = simulator_.device(a);
    if (!d) {
        report_.failure = "device " + std::to_string(a) + " vanished during a reset-bit pulse";
        return;
    }
    d->resetReceived = false;
    // Read just around the change, not taken from the loop's snapshot, so that a difference means
    // a poll began while the bit was being cleared. With 50 and 50 the slot is ready at 52, with
    // 50 and 51 at 54: one poll sees the cleared bit and another has begun.
    const uint64_t q0 = queries(a);
    simulator_.setDevice(*d);
    const uint64_t q1 = queries(a);
    slot.pending = Pending::ResetBitCleared;
    slot.readyAt = q1 + (q1 != q0 ? 1 : 0) + 2;
}

bool SoakRun::countResetAnswers(int a, std::string& failure) {
    Slot& slot = slots_[static_cast<std::size_t>(a)];
    // How many answers carried the bit is what the installation did, not when the driver got to
    // clear it: count them in the trace.
    const std::vector<TraceEntry> trace = simulator_.trace();
    if (!traceReaches(slot.resetBitSetMs, trace)) {
        failure = "the trace no longer reaches back to the reset-bit pulse of device " +
                  std::to_string(a);
        return false;
    }
    int answers = 0;
    for (const TraceEntry& entry : answersRead(trace, a, slot.resetBitSetMs)) {
        if (entry.kind == TraceEntry::Kind::Answer && !entry.bytes.empty() &&
            (entry.bytes[0] & kResetBit) != 0) {
            ++answers;
        }
    }
    // A pulse that no answer carried cannot be turned into expected events, so the run stops with
    // a failure instead of reporting a difference of the monitor.
    if (answers == 0) {
        failure = "no answer of device " + std::to_string(a) + " carried its reset bit";
        return false;
    }
    const std::optional<DeviceState> now = simulator_.device(a);
    if (!now) {
        failure = "device " + std::to_string(a) + " vanished during a reset-bit pulse";
        return false;
    }
    // The state during the pulse is rebuilt from the present one. That holds because step() makes
    // no other change to a device while a stage of it is pending. The model gets it once per
    // counted answer, then the cleared state.
    DeviceState withBit = *now;
    withBit.resetReceived = true;
    for (int i = 0; i < answers; ++i) {
        expect(a, slot.model.answer(withBit, options_.extended));
    }
    expect(a, slot.model.answer(*now, options_.extended));
    return true;
}

bool SoakRun::countBadAnswers(int a, std::string& failure) {
    Slot& slot = slots_[static_cast<std::size_t>(a)];
    const std::vector<TraceEntry> trace = simulator_.trace();
    if (!traceReaches(slot.burstFromMs, trace)) {
        failure = "the trace no longer reaches back to the check-sum burst of device " +
                  std::to_string(a);
        return false;
    }
    // Each bad answer that was read goes into the model once. Finding none is accepted here,
    // unlike for the reset bit: the burst then simply adds no events.
    for (const TraceEntry& entry : answersRead(trace, a, slot.burstFromMs)) {
        if (entry.kind == TraceEntry::Kind::Answer && entry.text == "bad crc") {
            expect(a, slot.model.badCrc());
        }
    }
    return true;
}

void SoakRun::systemReset() {
    const int a = systemResetAddress_;
    // Called once per round of the loop, this takes at most one stage: Wanted sets the bit,
    // Observing waits until it has been polled, Finishing predicts the state after the resets. The
    // mark means queries of one address in Observing, but the total of the whole bus in Finishing.
    switch (systemReset_) {
        case SystemReset::None:
            return;
        case SystemReset::Wanted: {
            // Every watched slot must be finished first. Events of earlier changes then stand in
            // the lists before those of the reset, and no pulse or burst can overlap it. New
            // changes are held back by run() meanwhile.
            for (int b = 0; b <= highestAddress(); ++b) {
                const Slot& slot = slots_[static_cast<std::size_t>(b)];
                if (slot.watched && (slot.pending != Pending::None || queries(b) < slot.readyAt)) {
                    return;
                }
            }
            Slot& slot = slots_[static_cast<std::size_t>(a)];
            std::optional<DeviceState> d = simulator_.device(a);
            if (!d) {
                report_.failure = "device " + std::to_string(a) + " vanished before its reset";
                return;
            }
            d->resetReceived = true;
            // With 80 before and after, the mark becomes 81. If a poll slipped in and the second
            // reading is 81, it becomes 83.
            const uint64_t q0 = queries(a);
            simulator_.setDevice(*d);
            const uint64_t q1 = queries(a);
            // One answer carries the bit: the reset command that follows clears it.
            expect(a, slot.model.answer(*d, options_.extended));
            systemExpected_.push_back("Сброс системы");
            for (int b = 0; b <= highestAddress(); ++b) {
                Slot& other = slots_[static_cast<std::size_t>(b)];
                if (other.watched) {
                    // The reset reaches every watched address, so each model gets the command. An
                    // absent or silent device, or one of the other variant, cannot confirm it.
                    const std::optional<DeviceState> device = simulator_.device(b);
                    expect(b, other.model.resetCommand(device && !device->silent &&
                                                       device->variant == polledVariant()));
                }
            }
            // A poll that began while the bit was being set may not have seen it; the one after
            // surely began later.
            systemResetMark_ = q1 + (q1 != q0 ? 1 : 0) + 1;
            systemReset_ = SystemReset::Observing;
            ++report_.changes["reset bit, system reset"];
            ++report_.changesMade;
            return;
        }
        case SystemReset::Observing:
            if (queries(a) < systemResetMark_) {
                return;
            }
            // The answer with the bit has gone out; the monitor polls nothing until it has sent
            // its reset commands, so any later query means they are done.
            systemResetMark_ = totalQueries();
            systemReset_ = SystemReset::Finishing;
            return;
        case SystemReset::Finishing:
            // The total was stored in an earlier round, so one query more on any address is enough
            // to go on: from 5000 to 5001.
            if (totalQueries() <= systemResetMark_) {
                return;
            }
            for (int b = 0; b <= highestAddress(); ++b) {
                Slot& slot = slots_[static_cast<std::size_t>(b)];
                if (!slot.watched) {
                    continue;
                }
                // The state is read back from the simulator, since the reset commands may have
                // changed it, and is predicted as the first poll after them.
                const std::optional<DeviceState> device = simulator_.device(b);
                expect(b, device && !device->silent ? slot.model.answer(*device, options_.extended)
                                                    : slot.model.noAnswer());
                // Any older readyAt is replaced. At a count of 7 the slot is ready at 9, when the
                // poll after the reset is over and another has begun.
                slot.readyAt = queries(b) + 2;
            }
            systemReset_ = SystemReset::None;
            return;
    }
}

}  // namespace soak
