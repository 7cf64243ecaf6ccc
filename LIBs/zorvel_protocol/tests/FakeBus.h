#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rs485/Byte9Stream.h"
#include "rs485/FakeSerialPort.h"
#include "rs485/RS485Connection.h"
#include "zorvel_protocol/Crc16.h"

// The bytes followed by their check sum, low byte first, as a device sends them.
inline std::vector<uint8_t> withCrc(std::vector<uint8_t> bytes) {
    const uint16_t crc = zorvel_protocol::crc16(bytes);
    bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return bytes;
}

inline std::vector<uint16_t> asWords(const std::vector<uint8_t>& bytes) {
    return std::vector<uint16_t>(bytes.begin(), bytes.end());
}

// The link below the protocol with a recording port under it, opened the way the system
// opens it, with the opening's own events forgotten.
struct FakeBus : ::testing::Test {
    using Port = rs485::testing::FakeSerialPort;
    using Line = std::vector<std::pair<bool, std::vector<uint8_t>>>;

    FakeBus() : port(new Port), connection(std::unique_ptr<Port>(port)) {
        connection.setTimeout(10);
        connection.open("fake", 19200);
        port->events.clear();
    }

    // What reached the bus: one (mark parity, bytes) pair per port write.
    Line line() const {
        Line out;
        for (const auto& w : port->writes()) {
            out.emplace_back(w.mark, w.bytes);
        }
        return out;
    }

    // A device that sends `chunks` (an empty one: a read that times out) after each write with
    // mark parity, which is what a poll query is.
    void answerPolls(std::vector<std::vector<uint8_t>> chunks) {
        port->device = [chunks](Port& p, const Port::Event& e) {
            if (e.mark) {
                for (const auto& c : chunks) {
                    c.empty() ? p.queueTimeout() : p.queue(c);
                }
            }
        };
    }

    // A device that sends `reply` after the data run of each command.
    void answerCommands(std::vector<uint8_t> reply) {
        port->device = [reply](Port& p, const Port::Event& e) {
            if (!e.mark && e.bytes.size() > 1 && !reply.empty()) {
                p.queue(reply);
            }
        };
    }

    Port* port;
    rs485::RS485Connection connection;
    rs485::Byte9Stream stream{connection};
};
