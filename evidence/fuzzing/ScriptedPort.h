#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "LineScript.h"
#include "rs485/DisconnectException.h"
#include "rs485/FakeSerialPort.h"

namespace kestrava_fuzz {

// A port whose far end answers every write with a piece of the fuzzer's input: random bytes in
// random pieces, time-outs and a lost port. As on a real port, purging the receive side drops what
// was still unread, so each reply is read only by the exchange that provoked it.
class ScriptedPort : public rs485::testing::FakeSerialPort {
public:
    explicit ScriptedPort(FuzzedDataProvider& data) : data_(data) {}

    // What each write of the current exchange drew as its reply, in write order.
    std::vector<std::vector<LineToken>> replies;
    // The index (counted over all writes) of one write the port refuses; -1 for none.
    long refuseAt = -1;
    long writeCount = 0;
    // Off: writes get no reply at all.
    bool scripted = true;

    unsigned write(const uint8_t* data, unsigned size) override {
        if (writeCount++ == refuseAt) {
            throw rs485::DisconnectException();
        }
        const unsigned written = FakeSerialPort::write(data, size);
        LineScript reply;
        if (scripted) {
            reply = LineScript::take(data_, 6, true);
            reply.queueInto(*this);
        }
        replies.push_back(reply.tokens);
        return written;
    }

    void purge(bool transmit, bool receive) override {
        FakeSerialPort::purge(transmit, receive);
        if (receive) {
            input.clear();
        }
    }

private:
    FuzzedDataProvider& data_;
};

}  // namespace kestrava_fuzz
