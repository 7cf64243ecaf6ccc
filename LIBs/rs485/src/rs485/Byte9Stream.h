#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "rs485/OneByteFrame.h"
#include "rs485/RS485Connection.h"

namespace rs485 {

// Nine-bit characters over an eight-bit port: consecutive characters with the same
// ninth bit form a run, which goes out as one write after the port's parity has been
// set to carry that bit (mark for 1, space for 0). Received characters are plain bytes.
class Byte9Stream {
public:
    static constexpr int kRunLimit = 512;

    explicit Byte9Stream(RS485Connection& connection);
    Byte9Stream(const Byte9Stream&) = delete;
    Byte9Stream& operator=(const Byte9Stream&) = delete;
    virtual ~Byte9Stream();

    Byte9Stream& operator<<(uint16_t word);
    Byte9Stream& operator<<(const std::vector<uint16_t>& words);
    Byte9Stream& operator<<(const std::vector<uint8_t>& bytes);
    Byte9Stream& flush();
    // A run whose write raised is dropped with it, so the next frame always starts clean;
    // discard() drops a run not yet flushed, for a new link that must not start inside a frame.
    void discard();

    Byte9Stream& operator>>(uint8_t& byte);
    Byte9Stream& operator>>(uint16_t& word);
    Byte9Stream& operator>>(std::vector<uint8_t>& bytes);
    Byte9Stream& operator>>(std::vector<uint16_t>& words);

private:
    RS485Connection* connection;
    std::array<uint8_t, kRunLimit> buffer{};
    int count = 0;
    std::vector<uint8_t> receiveBuffer;
    bool ninthBit = false;
};

Byte9Stream& operator<<(Byte9Stream& stream, const OneByteFrame& frame);

}  // namespace rs485
