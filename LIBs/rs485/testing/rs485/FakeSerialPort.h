/*
 * Stands in for the operating system's port, so code above SerialPort runs without hardware and
 * without waiting. Calls that act on the line are appended to one event list in call order, which
 * lets a test check the order of parity switches, purges and writes. Input comes from a queue of
 * chunks filled beforehand or by the device callback during a write. Flags set by the test make
 * open, write or close fail.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rs485/DisconnectException.h"
#include "rs485/SerialPort.h"

namespace rs485::testing {

// A serial port that records what the link does to it and plays back scripted input.
// Each queued chunk is what one platform read call delivers; an empty chunk is one
// read that times out. A `device` callback sees every write and may queue the reply,
// which is how tests script a device on the bus (including its faults).
class FakeSerialPort : public SerialPort {
public:
    enum class Op { Open, Close, Purge, SetParity, Write, Drain, Sleep, SetTimeouts };

    struct Event {
        Event(Op o, bool m = false, std::vector<uint8_t> b = {}, unsigned v = 0, unsigned i = 0)
            : op(o), mark(m), bytes(std::move(b)), value(v), interval(i) {}
        Op op;
        bool mark = false;           // SetParity: the new parity; Write: the parity in effect
        std::vector<uint8_t> bytes;  // Write
        unsigned value = 0;          // Sleep: ms; Purge: 1 tx, 2 rx, 3 both; SetTimeouts: total
        unsigned interval = 0;       // SetTimeouts
    };

    // With disconnect set, the bytes are ignored and the read that meets this chunk throws.
    struct Chunk {
        std::vector<uint8_t> bytes;
        bool disconnect = false;
    };

    std::vector<Event> events;
    std::deque<Chunk> input;
    std::function<void(FakeSerialPort&, const Event&)> device;

    bool refuseOpen = false;
    bool refuseWrite = false;
    bool refuseClose = false;
    bool isPortOpen = false;
    bool currentMark = false;
    unsigned currentBaud = 0;
    unsigned readCalls = 0;
    OpenFailure failure;

    void queue(std::vector<uint8_t> bytes) { input.push_back({std::move(bytes), false}); }
    void queueTimeout() { input.push_back({{}, false}); }
    void queueDisconnect() { input.push_back({{}, true}); }

    std::vector<Event> writes() const {
        std::vector<Event> out;
        for (const Event& e : events) {
            if (e.op == Op::Write) {
                out.push_back(e);
            }
        }
        return out;
    }
    // Returns copies in recorded order, so the result stays valid when events is cleared or grows.
    std::vector<Event> all(Op op) const {
        std::vector<Event> out;
        for (const Event& e : events) {
            if (e.op == op) {
                out.push_back(e);
            }
        }
        return out;
    }

    bool open(const std::string& name, unsigned baud) override {
        events.emplace_back(Op::Open);
        // A second open without a close is refused as well, and the port that is already open
        // keeps its state.
        if (refuseOpen || isPortOpen) {
            failure = {OpenError::Busy, 16, name, {}, {}};
            return false;
        }
        isPortOpen = true;
        // Matches the contract that a port opens with space parity, even if the last session ended
        // on mark.
        currentMark = false;
        currentBaud = baud;
        return true;
    }
    bool close() override {
        events.emplace_back(Op::Close);
        // A refused close leaves the port open, so isOpen() still answers true afterwards.
        if (!isPortOpen || refuseClose) {
            return false;
        }
        isPortOpen = false;
        return true;
    }
    bool isOpen() const override { return isPortOpen; }
    const OpenFailure& lastOpenFailure() const override { return failure; }
    bool setReadTimeouts(unsigned interval, unsigned total) override {
        events.emplace_back(Op::SetTimeouts, false, std::vector<uint8_t>{}, total, interval);
        return isPortOpen;
    }
    bool setBaudRate(unsigned baud) override {
        currentBaud = baud;
        return isPortOpen;
    }
    unsigned baudRate() const override { return isPortOpen ? currentBaud : 0; }
    Parity parity() const override { return currentMark ? Parity::Mark : Parity::Space; }
    void setParity(bool mark) override {
        events.emplace_back(Op::SetParity, mark);
        currentMark = mark;
    }
    void purge(bool tx, bool rx) override {
        // Only recorded: queued input survives a receive purge, so a test may script the answer
        // before the write that purges. Purging receive alone, as RS485Connection::write does,
        // gives 0 | 2 = 2.
        events.emplace_back(Op::Purge, false, std::vector<uint8_t>{},
                            (tx ? 1u : 0u) | (rx ? 2u : 0u));
    }
    unsigned write(const uint8_t* data, unsigned size) override {
        // Throws before anything is recorded, so a refused write never shows up in writes().
        if (refuseWrite) {
            throw DisconnectException();
        }
        Event e(Op::Write, currentMark, std::vector<uint8_t>(data, data + size));
        // Recorded before the callback runs, and the callback gets the local copy, which stays
        // valid even if it makes events grow.
        events.push_back(e);
        if (device) {
            device(*this, e);
        }
        return size;
    }
    void drain() override { events.emplace_back(Op::Drain); }
    unsigned read(uint8_t* data, unsigned size) override {
        ++readCalls;
        // An exhausted script acts like a time-out, without removing anything.
        if (input.empty()) {
            return 0;
        }
        Chunk& c = input.front();
        // The chunk is removed before the throw, so the failure happens once and the next read
        // goes on with what follows it.
        if (c.disconnect) {
            input.pop_front();
            throw DisconnectException();
        }
        // One call takes bytes from one chunk at most. With {1, 2, 3} queued, a read of 2 returns
        // 1 and 2 and leaves 3 in front; the next read returns just 3. An empty chunk gives n = 0
        // and is then removed, which is the single time-out it stands for.
        const unsigned n = std::min<unsigned>(size, static_cast<unsigned>(c.bytes.size()));
        std::copy(c.bytes.begin(), c.bytes.begin() + n, data);
        c.bytes.erase(c.bytes.begin(), c.bytes.begin() + n);
        if (c.bytes.empty()) {
            input.pop_front();
        }
        return n;
    }
    void sleepMs(unsigned ms) override {
        events.emplace_back(Op::Sleep, false, std::vector<uint8_t>{}, ms);
    }
};

}  // namespace rs485::testing
