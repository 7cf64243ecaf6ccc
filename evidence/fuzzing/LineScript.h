#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "rs485/FakeSerialPort.h"
#include "zorvel_protocol/Crc16.h"

namespace kestrava_fuzz {

// What the fake port delivers, as the link layer sees it: bytes, read time-outs and a lost port.
// Chunk boundaries between bytes do not matter to a reader, because RS485Connection::read keeps
// reading until the wanted count or an empty read.
struct LineToken {
    enum class Kind { Byte, Timeout, Disconnect };
    Kind kind = Kind::Byte;
    uint8_t byte = 0;
};

// A script of chunks for FakeSerialPort taken from the fuzzer's input, with the same script as
// tokens for the reference readers below.
struct LineScript {
    std::vector<rs485::testing::FakeSerialPort::Chunk> chunks;
    std::vector<LineToken> tokens;

    // Up to `maxChunks` chunks; `allowDisconnect` lets the script end the port.
    static LineScript take(FuzzedDataProvider& data, std::size_t maxChunks, bool allowDisconnect) {
        LineScript script;
        const std::size_t count = data.ConsumeIntegralInRange<std::size_t>(0, maxChunks);
        for (std::size_t i = 0; i < count && data.remaining_bytes() > 0; ++i) {
            const uint8_t kind = data.ConsumeIntegral<uint8_t>();
            rs485::testing::FakeSerialPort::Chunk chunk;
            if (kind < 0x20) {
                script.tokens.push_back({LineToken::Kind::Timeout, 0});
            } else if (kind < 0x24 && allowDisconnect) {
                chunk.disconnect = true;
                script.tokens.push_back({LineToken::Kind::Disconnect, 0});
            } else if (kind >= 0x24 && kind < 0x40) {
                // A whole answer of either length with a sound check sum, which random bytes
                // would almost never make.
                chunk.bytes = soundAnswer(data, (kind & 1) != 0 ? 10 : 7);
                for (uint8_t b : chunk.bytes) {
                    script.tokens.push_back({LineToken::Kind::Byte, b});
                }
            } else {
                const std::size_t size = data.ConsumeIntegralInRange<std::size_t>(1, 12);
                chunk.bytes = data.ConsumeBytes<uint8_t>(size);
                if (chunk.bytes.empty()) {
                    script.tokens.push_back({LineToken::Kind::Timeout, 0});
                }
                for (uint8_t b : chunk.bytes) {
                    script.tokens.push_back({LineToken::Kind::Byte, b});
                }
            }
            script.chunks.push_back(std::move(chunk));
        }
        return script;
    }

    static std::vector<uint8_t> soundAnswer(FuzzedDataProvider& data, std::size_t length) {
        std::vector<uint8_t> bytes = data.ConsumeBytes<uint8_t>(length - 2);
        bytes.resize(length - 2);
        bytes[0] |= 0x02;  // the long-answer bit
        const uint16_t crc = zorvel_protocol::crc16(bytes);
        bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
        bytes.push_back(static_cast<uint8_t>(crc >> 8));
        return bytes;
    }

    void queueInto(rs485::testing::FakeSerialPort& port) const {
        for (const auto& chunk : chunks) {
            port.input.push_back(chunk);
        }
    }
};

// Reads the tokens as RS485Connection::read reads the port: up to `size` bytes, ending early at a
// time-out (which it uses up) or at the end of the script.
class TokenReader {
public:
    explicit TokenReader(const std::vector<LineToken>& tokens) : tokens_(tokens) {}

    // False when the port was lost during the read.
    bool read(std::size_t size, std::vector<uint8_t>& out) {
        out.clear();
        while (out.size() < size && next_ < tokens_.size()) {
            const LineToken& t = tokens_[next_];
            if (t.kind == LineToken::Kind::Disconnect) {
                ++next_;
                return false;
            }
            ++next_;
            if (t.kind == LineToken::Kind::Timeout) {
                break;
            }
            out.push_back(t.byte);
        }
        return true;
    }

private:
    const std::vector<LineToken>& tokens_;
    std::size_t next_ = 0;
};

}  // namespace kestrava_fuzz
