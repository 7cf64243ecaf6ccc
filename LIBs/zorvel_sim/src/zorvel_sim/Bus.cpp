/*
 * Plays a whole line of polled devices: a received character is sorted into a query, an
 * acknowledgement, part of a command or something to ignore, and the resulting bytes are queued
 * for the caller. receive feeds receiveOne, which either has answerQuery build an answer or
 * collects a command in frame_ until finishFrame decodes it and applyCommand changes the device.
 * Text commands enter through execute and alter the same devices_ map. Nothing here writes to a
 * port or waits, so the caller must collect output with takeEffects and call tick when nextTimerMs
 * says. The answers stored in acknowledged_ decide whether a later query gets a full or a short
 * answer.
 */
#include "zorvel_sim/Bus.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "zorvel_sim/AnswerEncoder.h"
#include "zorvel_sim/Crc16.h"

namespace zorvel_sim {

namespace {

// As plain characters these two values are also the query addresses 112 and 0. Only the ninth bit
// together with awaitingAck_ tells an acknowledgement from a query.
constexpr uint8_t kAnswerAck = 0x70;
constexpr uint8_t kAnswerNack = 0x00;
constexpr uint8_t kCommandAck = 0x50;

const char* const kHelp =
    "commands (ADDR: 5, 3-9, 1,4,7 or all):\n"
    "  add ADDR [key=value ...]    a device appears (norm, standard below 64)\n"
    "  remove ADDR                 the device disappears\n"
    "  set ADDR key=value ...      keys: variant type flag4 flag5 flag7 loop1 loop2 line3 line4\n"
    "                              tamper outfail badsupply resetbit mode silent\n"
    "  silent ADDR | answer ADDR   the device stops / starts answering again\n"
    "  crc ADDR N                  its next N answers carry a bad check sum\n"
    "  cut ADDR K                  its next answer is cut after K bytes\n"
    "  noise N [ADDR]              N noise bytes now, or before the device's next answer\n"
    "  unplug | replug             the converter goes away / comes back on a new port\n"
    "  state [ADDR]                every device's state\n"
    "  quit";

std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

// Accepts plain digits only, so a sign, a space or an empty text fails. The six-digit cap keeps
// stoi at 999999 or less, which cannot overflow. When the number exceeds the limit, out has
// already been overwritten although the result is false.
bool parseCount(const std::string& text, int limit, int& out) {
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    out = std::stoi(text);
    return out <= limit;
}

Bus::Reply error(const std::string& text) {
    return {false, text};
}

}  // namespace

Bus::Bus(unsigned seed) : random_(seed) {}

// The sink sees the entry before it is moved into the deque, and it is served even when a capacity
// of 0 keeps nothing in memory. The loop, rather than a single pop, also shrinks the trace after
// the capacity has been lowered.
void Bus::record(TraceEntry entry) {
    if (sink_) {
        sink_(entry);
    }
    if (traceCapacity_ == 0) {
        return;
    }
    while (trace_.size() >= traceCapacity_) {
        trace_.pop_front();
    }
    trace_.push_back(std::move(entry));
}

void Bus::note(const std::string& text, double nowMs) {
    TraceEntry entry;
    entry.timeMs = nowMs;
    entry.text = text;
    record(std::move(entry));
}

void Bus::received(uint8_t byte, bool ninthBit, double nowMs, const std::string& meaning,
                   int address) {
    TraceEntry entry;
    entry.timeMs = nowMs;
    entry.kind = TraceEntry::Kind::Received;
    entry.address = address;
    entry.bytes = {byte};
    entry.ninthBit = ninthBit;
    entry.text = meaning;
    record(std::move(entry));
}

// Traces first and queues second: the entry takes a copy of the bytes, so they can then be moved
// into the effect. An empty answer, as a cut after 0 bytes produces, is traced but queues no
// write.
void Bus::send(TraceEntry::Kind kind, int address, std::vector<uint8_t> bytes,
               const std::string& text, double nowMs) {
    TraceEntry entry;
    entry.timeMs = nowMs;
    entry.kind = kind;
    entry.address = address;
    entry.bytes = bytes;
    entry.text = text;
    record(std::move(entry));
    if (!bytes.empty()) {
        effects_.push_back({Effect::Kind::Write, std::move(bytes)});
    }
}

// Swapping hands over the queued effects in order and leaves the queue empty, so an effect is
// delivered once.
std::vector<Bus::Effect> Bus::takeEffects() {
    std::vector<Effect> taken;
    taken.swap(effects_);
    return taken;
}

// Draws from the seeded generator, so the same seed and the same sequence of calls give the same
// noise on a given standard library. The count must not be negative, because it is converted to an
// unsigned size.
std::vector<uint8_t> Bus::noise(int count) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(byte(random_));
    }
    counters_.noiseBytes += bytes.size();
    return bytes;
}

// ---- the line ----

void Bus::receive(const uint8_t* data, std::size_t size, bool ninthBitSeen, double nowMs) {
    // Counts reads rather than characters. receiveOne compares this number with frameDataRead_ to
    // tell whether two characters arrived together.
    ++reads_;
    for (std::size_t i = 0; i < size; ++i) {
        // The parity read after the read belongs to the last character. An earlier character of
        // the same read went out before a later write, maybe under the other parity: the only
        // such case the monitor produces is an acknowledgement followed by the next query, so an
        // acknowledgement value right after an answer is taken as data.
        bool ninthBit = ninthBitSeen;
        // For example, while an answer is awaiting its acknowledgement, a read of 0x70 0x05 with
        // the ninth bit seen becomes an acknowledgement and then a query to 5. A lone 0x70 with
        // the ninth bit is the last character and stays a query to 112.
        if (i + 1 < size && awaitingAck_ && frame_.empty() &&
            (data[i] == kAnswerAck || data[i] == kAnswerNack)) {
            ninthBit = false;
        }
        receiveOne(data[i], ninthBit, nowMs);
    }
}

void Bus::receiveOne(uint8_t byte, bool ninthBit, double nowMs) {
    // Characters of one read share the same nowMs, so the gap between them is 0 and only a new
    // read can show a pause.
    const double gap = nowMs - lastCharMs_;
    lastCharMs_ = nowMs;
    if (!frame_.empty()) {
        // Parity says nothing here: read late, data characters show whatever parity the monitor
        // has switched to since. Nor does the pause alone once the data has begun: a thread that
        // read the data late shortens the pause before the next character. The data characters
        // all go out in one write, so one read brings them all; a later read brings something
        // new.
        const bool laterRead = frame_.size() > 1 && reads_ != frameDataRead_;
        // After the address character alone, data may arrive up to and including 100 ms later.
        // Once data has begun, a character from another read ends the frame even 1 ms later. The
        // character that reveals the break is not lost: after dropFrame it falls through and is
        // classified below as a new start.
        if (gap > kFrameTimeoutMs || laterRead ||
            (frame_.size() >= CommandFrame::kStandardLength && gap > kFrameGapMs)) {
            dropFrame(
                "command frame cut short after " + std::to_string(frame_.size()) + " characters",
                nowMs);
        } else {
            // Size 1 means only the address is stored, so this character is the first data and its
            // read becomes the one that must bring the rest.
            if (frame_.size() == 1) {
                frameDataRead_ = reads_;
            }
            received(byte, ninthBit, nowMs, "command data");
            continueFrame(byte, nowMs);
            return;
        }
    }
    // Of the monitor's characters only a command's address and its data have bit 7 set, and the
    // data never comes without the address: an address read late, after the switch to space for
    // the data, still starts the frame.
    if (ninthBit || (byte & 0x80)) {
        // A new query or command ends the wait for an acknowledgement, so a later 0x70 cannot be
        // credited to the older answer.
        awaitingAck_ = false;
        if (byte & 0x80) {
            received(byte, ninthBit, nowMs, "command");
            frame_ = {byte};
            return;
        }
        const int address = byte;
        received(byte, ninthBit, nowMs, "query " + std::to_string(address), address);
        ++counters_.queries[address];
        answerQuery(address, nowMs);
        return;
    }
    // Without an outstanding answer these values are ignored. The flag is cleared at once, so a
    // repeated acknowledgement is not counted twice.
    if (awaitingAck_ && (byte == kAnswerAck || byte == kAnswerNack)) {
        awaitingAck_ = false;
        const int address = last_.address;
        if (byte == kAnswerAck) {
            received(byte, ninthBit, nowMs, "ack " + std::to_string(address), address);
            ++counters_.acks[address];
            // Only an intact full answer becomes the reference for later short answers.
            // Acknowledging a status byte or a spoiled answer is counted but leaves the stored
            // reference alone.
            if (last_.fullSent) {
                acknowledged_[address] = last_.full;
            }
        } else {
            received(byte, ninthBit, nowMs, "nack " + std::to_string(address), address);
            ++counters_.nacks[address];
        }
        return;
    }
    awaitingAck_ = false;
    received(byte, ninthBit, nowMs, "ignored");
    ++counters_.ignored;
}

// Builds the true answer first and then applies the pending faults in a fixed order: check sum,
// cut, noise. An absent or silent device returns early, which uses up no pending fault and does
// not start a wait for an acknowledgement.
void Bus::answerQuery(int address, double nowMs) {
    const auto it = devices_.find(address);
    if (it == devices_.end() || it->second.silent) {
        return;
    }
    DeviceState& device = it->second;
    const std::vector<uint8_t> full = AnswerEncoder::full(device);
    std::vector<uint8_t> bytes;
    TraceEntry::Kind kind = TraceEntry::Kind::Answer;
    std::string faults;
    const auto acked = acknowledged_.find(address);
    // The comparison covers the whole encoded answer, so a change that alters its bytes makes the
    // device send the full answer again until that one is acknowledged. With no entry in
    // acknowledged_, the full answer is sent too.
    if (device.mode == AnswerMode::OnChange && acked != acknowledged_.end() &&
        acked->second == full) {
        bytes = {AnswerEncoder::status(device)};
        kind = TraceEntry::Kind::StatusAnswer;
    } else {
        bytes = full;
        // The count is spent on full answers only, so a status answer leaves it for later. This
        // step has to precede the cut, since a cut to 0 bytes would leave no last byte to flip.
        if (device.badCrcAnswers > 0) {
            --device.badCrcAnswers;
            bytes.back() ^= 0xFF;
            faults = "bad crc";
        }
    }
    // The cut is used up by this answer even if it is too long to matter. For example, 20 on a
    // 7-byte answer removes nothing and records no fault, while 0 removes everything.
    if (device.cutAfter >= 0) {
        if (static_cast<std::size_t>(device.cutAfter) < bytes.size()) {
            bytes.resize(static_cast<std::size_t>(device.cutAfter));
            faults += faults.empty() ? "" : ", ";
            faults += "cut after " + std::to_string(device.cutAfter);
        }
        device.cutAfter = -1;
    }
    // Noise goes in front after the cut, so it does not count towards the cut length: 5 noise
    // bytes with a cut after 3 put 8 bytes on the line.
    if (device.noiseBefore > 0) {
        std::vector<uint8_t> prefix = noise(device.noiseBefore);
        faults += faults.empty() ? "" : ", ";
        faults += std::to_string(device.noiseBefore) + " noise bytes first";
        bytes.insert(bytes.begin(), prefix.begin(), prefix.end());
        device.noiseBefore = 0;
    }
    last_.address = address;
    last_.full = full;
    // faults doubles as the trace text and as the sign that the answer was altered, so a new kind
    // of fault must add text here or a spoiled answer could become the acknowledged reference.
    last_.fullSent = faults.empty() && kind == TraceEntry::Kind::Answer;
    awaitingAck_ = true;
    ++counters_.answers[address];
    send(kind, address, std::move(bytes), faults, nowMs);
}

// For example, 0xC5 may open a standard command to 5 or an extended one to 69. If the check sum
// over the first four characters is not zero, collection goes on to the extended length and
// finishFrame decides.
void Bus::continueFrame(uint8_t byte, double nowMs) {
    frame_.push_back(byte);
    // The standard command is the shorter one and its address character also starts an extended
    // command (to address + 64), so four characters with a good check sum end a standard frame;
    // anything else runs on to the extended length.
    if (frame_.size() == CommandFrame::kStandardLength &&
        CommandFrame::startsCommand(frame_[0], Variant::Standard) &&
        crc16(frame_.data(), frame_.size()) == 0) {
        finishFrame(nowMs);
    } else if (frame_.size() == CommandFrame::kExtendedLength) {
        finishFrame(nowMs);
    }
}

// Needs a non-empty frame_, because the rejection is counted under the low seven bits of its first
// character. Clearing frame_ lets the next character start afresh.
void Bus::dropFrame(const std::string& why, double nowMs) {
    const int address = frame_[0] & 0x7F;
    ++counters_.commandsRejected[address];
    note(why + ", no reply", nowMs);
    frame_.clear();
}

// decode reads frame_, and dropFrame needs its address character, so frame_ is cleared here only
// after a successful decode.
void Bus::finishFrame(double nowMs) {
    std::string why;
    const std::optional<CommandFrame> frame = CommandFrame::decode(frame_, &why);
    if (!frame) {
        dropFrame("command frame rejected: " + why, nowMs);
        return;
    }
    frame_.clear();
    const auto it = devices_.find(frame->address);
    // The variant must match as well as the address: a standard command to 5 gets no reply from an
    // extended device at 5. Such a command counts as neither applied nor rejected.
    if (it == devices_.end() || it->second.silent || it->second.variant != frame->variant) {
        note(frame->describe() + ": no such device answers, no reply", nowMs);
        return;
    }
    ++counters_.commandsApplied[frame->address];
    // The reply is queued before the change is made, so the trace shows the acknowledgement ahead
    // of the resulting state. awaitingAck_ is not set, as it concerns query answers only.
    send(TraceEntry::Kind::Reply, frame->address, {kCommandAck}, {}, nowMs);
    applyCommand(it->second, *frame, nowMs);
}

// Brings disabled loops back to norm too, and drops both loop timers so that tick has nothing left
// to finish. Requests, outputs and group commands keep their values.
void Bus::resetDevice(DeviceState& device) {
    device.loop1 = LoopState::Norm;
    device.loop2 = LoopState::Norm;
    device.line3 = LineState::Norm;
    device.line4 = LineState::Norm;
    device.tamper = false;
    device.resetReceived = false;
    switchingUntil_.erase(device.address);
}

void Bus::applyCommand(DeviceState& device, const CommandFrame& frame, double nowMs) {
    // The reset must run first. Run last, it would undo loop settings from the same command and
    // erase the map entry that timers refers to below.
    if (frame.reset) {
        resetDevice(device);
    }
    if (frame.variant == Variant::Standard) {
        device.fireRequested = frame.fire;
        device.equipmentRequested = frame.enableEquipment;
        device.outputsRequested = frame.enableOutputs;
    } else {
        // try_emplace keeps timers that are already running, so a command for loop 2 does not
        // disturb loop 1. An address without an entry starts with both timers off.
        auto& timers = switchingUntil_.try_emplace(device.address, std::array<double, 2>{-1, -1})
                           .first->second;
        LoopState* loops[2] = {&device.loop1, &device.loop2};
        const bool on[2] = {frame.loop1On, frame.loop2On};
        const bool off[2] = {frame.loop1Off, frame.loop2Off};
        for (int i = 0; i < 2; ++i) {
            // With both bits set the loop stays off: the safe reading of a contradiction.
            if (off[i]) {
                *loops[i] = LoopState::Disabled;
                // Stops a switch-on still in progress, so nextTimerMs no longer reports it.
                timers[i] = -1;
            } else if (on[i]) {
                *loops[i] = LoopState::SwitchingOn;
                // With the default of 1000 ms, a command at 5000 makes the loop norm at the first
                // tick from 6000 on. Repeating the command restarts the wait.
                timers[i] = nowMs + switchingOnMs_;
            }
        }
        // These two fields are overwritten by each extended command, while the outputs change bit
        // by bit and off wins over on. For example, outputs 0x01 with on 0x06 and off 0x03 become
        // 0x04.
        device.groupCommands = frame.groupCommands;
        device.alarmCancelled = frame.cancelAlarm;
        device.outputs =
            static_cast<uint8_t>((device.outputs | frame.outputsOn) & ~frame.outputsOff);
    }
    note("applied " + frame.describe() + " -> " + device.describe(), nowMs);
}

void Bus::tick(double nowMs) {
    for (auto& [address, timers] : switchingUntil_) {
        const auto it = devices_.find(address);
        for (int i = 0; i < 2; ++i) {
            if (timers[i] < 0 || timers[i] > nowMs) {
                continue;
            }
            // The timer is cleared before the checks that follow, since an expired one left
            // standing would keep nextTimerMs pointing at the past.
            timers[i] = -1;
            if (it == devices_.end()) {
                continue;
            }
            LoopState& loop = i == 0 ? it->second.loop1 : it->second.loop2;
            // The loop may have been given another state since the timer started, for example by a
            // set command, and the late timer must not overwrite it.
            if (loop == LoopState::SwitchingOn) {
                loop = LoopState::Norm;
                note("device " + std::to_string(address) + " loop" + std::to_string(i + 1) +
                         " switched on",
                     nowMs);
            }
        }
    }
}

// Negative entries mean no timer and are skipped, so the result is the earliest pending time over
// both loops of the devices. That time may already have passed if tick is overdue.
double Bus::nextTimerMs() const {
    double next = -1;
    for (const auto& entry : switchingUntil_) {
        for (double t : entry.second) {
            if (t >= 0 && (next < 0 || t < next)) {
                next = t;
            }
        }
    }
    return next;
}

// ---- devices ----

std::string Bus::setDevice(const DeviceState& device) {
    const std::string problem = device.validate();
    if (!problem.empty()) {
        return problem;
    }
    // Replacing a device keeps its timers and its acknowledged answer, unlike removing it and
    // adding it again.
    devices_[device.address] = device;
    return {};
}

// Forgetting the acknowledged answer makes a device added later at this address begin with a full
// answer.
bool Bus::removeDevice(int address) {
    acknowledged_.erase(address);
    switchingUntil_.erase(address);
    return devices_.erase(address) > 0;
}

std::optional<DeviceState> Bus::device(int address) const {
    const auto it = devices_.find(address);
    if (it == devices_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<DeviceState> Bus::devices() const {
    std::vector<DeviceState> all;
    for (const auto& entry : devices_) {
        all.push_back(entry.second);
    }
    return all;
}

// ---- line commands ----

Bus::Reply Bus::addresses(const std::string& addressList, bool existingOnly,
                          std::vector<int>& out) const {
    out.clear();
    if (addressList == "all") {
        // With no devices, "all" succeeds with an empty list, whereas an empty list text is an
        // error further down.
        for (const auto& entry : devices_) {
            out.push_back(entry.first);
        }
        return {};
    }
    std::istringstream parts(addressList);
    std::string part;
    // "1,4-6" yields 1, 4, 5, 6. An empty part as in "1,,4" fails in parseCount, and repeated
    // addresses stay repeated. After an error, out may hold part of the list.
    while (std::getline(parts, part, ',')) {
        const auto dash = part.find('-');
        int first = 0;
        int last = 0;
        const bool ok = dash == std::string::npos
                            ? parseCount(part, 127, first)
                            : parseCount(part.substr(0, dash), 127, first) &&
                                  parseCount(part.substr(dash + 1), 127, last);
        if (!ok) {
            return error("'" + addressList + "' is no address, range or list of 0..127");
        }
        if (dash == std::string::npos) {
            last = first;
        }
        if (last < first) {
            return error("empty address range '" + part + "'");
        }
        for (int a = first; a <= last; ++a) {
            if (existingOnly && devices_.count(a) == 0) {
                return error("no device at address " + std::to_string(a));
            }
            out.push_back(a);
        }
    }
    if (out.empty()) {
        return error("no address given");
    }
    return {};
}

// Expects addresses that exist, since at throws otherwise; execute ensures this by resolving them
// with existingOnly set. Each change is made and validated on a copy, and the copies are stored
// only after the last one has passed.
Bus::Reply Bus::changeDevices(const std::vector<int>& addresses,
                              const std::function<std::string(DeviceState&)>& change) {
    // All or nothing: a setting that one device cannot carry changes no device.
    std::vector<DeviceState> changed;
    for (int a : addresses) {
        DeviceState device = devices_.at(a);
        std::string problem = change(device);
        if (problem.empty()) {
            problem = device.validate();
        }
        if (!problem.empty()) {
            return error("device " + std::to_string(a) + ": " + problem);
        }
        changed.push_back(device);
    }
    for (const DeviceState& device : changed) {
        devices_[device.address] = device;
    }
    return {true, "ok"};
}

Bus::Reply Bus::listState(const std::vector<int>& addresses) const {
    std::string text;
    for (int address : addresses) {
        if (!text.empty()) {
            text += '\n';
        }
        text += devices_.at(address).describe() +
                " queries=" + std::to_string(counters_.queries[address]) +
                " answers=" + std::to_string(counters_.answers[address]) +
                " acks=" + std::to_string(counters_.acks[address]) +
                " commands=" + std::to_string(counters_.commandsApplied[address]);
    }
    return {true, text.empty() ? "no devices" : text};
}

// Failures and the read-only help and state return early, so the note at the end records just the
// commands that took effect. Blank lines and lines starting with # succeed with an empty text.
Bus::Reply Bus::execute(const std::string& line, double nowMs) {
    const std::vector<std::string> words = split(line);
    if (words.empty() || words[0][0] == '#') {
        return {true, ""};
    }
    const std::string& verb = words[0];
    std::vector<int> targets;

    // Returns a function that applies the words from the given index in order and stops at the
    // first problem. It refers to words, so it must not outlive this call. The split is at the
    // first equals sign, so a value may contain another.
    auto settings = [&](std::size_t from) {
        return [&words, from](DeviceState& device) -> std::string {
            for (std::size_t i = from; i < words.size(); ++i) {
                const auto eq = words[i].find('=');
                if (eq == std::string::npos) {
                    return "'" + words[i] + "' is not key=value";
                }
                std::string problem = device.set(words[i].substr(0, eq), words[i].substr(eq + 1));
                if (!problem.empty()) {
                    return problem;
                }
            }
            return {};
        };
    };

    Reply reply;
    if (verb == "help") {
        return {true, kHelp};
    } else if (verb == "quit") {
        effects_.push_back({Effect::Kind::Quit, {}});
        reply = {true, "bye"};
    } else if (verb == "state") {
        if (words.size() > 2) {
            return error("usage: state [ADDR]");
        }
        if (Reply r = addresses(words.size() == 1 ? "all" : words[1], true, targets); !r.ok) {
            return r;
        }
        return listState(targets);
    } else if (verb == "add") {
        if (words.size() < 2) {
            return error("usage: add ADDR [key=value ...]");
        }
        if (Reply r = addresses(words[1], false, targets); !r.ok) {
            return r;
        }
        // The new devices are gathered first, so an error at one address adds none of them.
        std::vector<DeviceState> added;
        for (int a : targets) {
            if (devices_.count(a)) {
                return error("device " + std::to_string(a) + " is already there (use set)");
            }
            DeviceState device = DeviceState::make(a);
            std::string problem = settings(2)(device);
            if (problem.empty()) {
                problem = device.validate();
            }
            if (!problem.empty()) {
                return error("device " + std::to_string(a) + ": " + problem);
            }
            added.push_back(device);
        }
        for (const DeviceState& device : added) {
            devices_[device.address] = device;
        }
        reply = {true, "ok"};
    } else if (verb == "remove") {
        if (words.size() != 2) {
            return error("usage: remove ADDR");
        }
        if (Reply r = addresses(words[1], true, targets); !r.ok) {
            return r;
        }
        for (int a : targets) {
            removeDevice(a);
        }
        reply = {true, "ok"};
    } else if (verb == "set") {
        if (words.size() < 3) {
            return error("usage: set ADDR key=value ...");
        }
        if (Reply r = addresses(words[1], true, targets); !r.ok) {
            return r;
        }
        reply = changeDevices(targets, settings(2));
    } else if (verb == "silent" || verb == "answer") {
        if (words.size() != 2) {
            return error("usage: " + verb + " ADDR");
        }
        if (Reply r = addresses(words[1], true, targets); !r.ok) {
            return r;
        }
        const bool silent = verb == "silent";
        reply = changeDevices(targets, [silent](DeviceState& d) {
            d.silent = silent;
            return std::string();
        });
    } else if (verb == "crc" || verb == "cut") {
        int count = 0;
        if (words.size() != 3 || !parseCount(words[2], 100000, count)) {
            return error("usage: " + verb + (verb == "crc" ? " ADDR N" : " ADDR K"));
        }
        if (Reply r = addresses(words[1], true, targets); !r.ok) {
            return r;
        }
        const bool crc = verb == "crc";
        // For cut, 0 is a real setting that empties the next answer; for crc, 0 cancels the bad
        // check sums still pending.
        reply = changeDevices(targets, [crc, count](DeviceState& d) {
            (crc ? d.badCrcAnswers : d.cutAfter) = count;
            return std::string();
        });
    } else if (verb == "noise") {
        int count = 0;
        if (words.size() < 2 || words.size() > 3 || !parseCount(words[1], 4096, count) ||
            count == 0) {
            return error("usage: noise N [ADDR], N from 1 to 4096");
        }
        if (words.size() == 3) {
            if (Reply r = addresses(words[2], true, targets); !r.ok) {
                return r;
            }
            reply = changeDevices(targets, [count](DeviceState& d) {
                d.noiseBefore = count;
                return std::string();
            });
        } else {
            // Noise sent at once also ends the wait for an acknowledgement, so a following 0x70
            // without the ninth bit is ignored. A partly received command in frame_ is left as it
            // is.
            send(TraceEntry::Kind::Noise, -1, noise(count), {}, nowMs);
            awaitingAck_ = false;
            reply = {true, "ok"};
        }
    } else if (verb == "unplug" || verb == "replug") {
        if (words.size() != 1) {
            return error("usage: " + verb);
        }
        // Only queues the request: devices, timers and a partly received command stay unchanged.
        effects_.push_back({verb == "unplug" ? Effect::Kind::Unplug : Effect::Kind::Replug, {}});
        reply = {true, "ok"};
    } else {
        return error("unknown command '" + verb + "' (try help)");
    }
    if (reply.ok) {
        note(line, nowMs);
    }
    return reply;
}

}  // namespace zorvel_sim
