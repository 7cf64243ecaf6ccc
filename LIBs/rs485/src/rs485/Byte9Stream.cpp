#include "rs485/Byte9Stream.h"

#include "rs485/DisconnectException.h"
#include "rs485/ReceiveTimeoutException.h"

namespace rs485 {

namespace {
constexpr uint16_t kNinthBit = 0x100;
}

Byte9Stream::Byte9Stream(RS485Connection& c) : connection(&c), receiveBuffer(kRunLimit, 0) {}

Byte9Stream::~Byte9Stream() {
    try {
        flush();
    } catch (const DisconnectException&) {
        // The port is gone; there is nobody left to tell.
    }
}

Byte9Stream& Byte9Stream::operator<<(uint16_t word) {
    const bool bit = (word & kNinthBit) != 0;
    if (bit == ninthBit) {
        buffer[count++] = static_cast<uint8_t>(word);
        if (count == kRunLimit) {
            flush();
        }
        return *this;
    }
    if (count > 0) {
        flush();
    }
    ninthBit = bit;
    buffer[0] = static_cast<uint8_t>(word);
    count = 1;
    return *this;
}

Byte9Stream& Byte9Stream::operator<<(const std::vector<uint16_t>& words) {
    for (uint16_t w : words) {
        *this << w;
    }
    return flush();
}

Byte9Stream& Byte9Stream::operator<<(const std::vector<uint8_t>& bytes) {
    flush();
    if (ninthBit) {
        ninthBit = false;
        connection->setParityBit(false);
    }
    connection->write(bytes.data(), static_cast<unsigned>(bytes.size()));
    return *this;
}

Byte9Stream& Byte9Stream::flush() {
    if (count > 0) {
        // Dropped before the write: a run whose write raised is part of a frame that is lost
        // anyway, and kept it would grow with every poll and command tried on the dead port.
        const auto size = static_cast<unsigned>(count);
        count = 0;
        connection->setParityBit(ninthBit);
        connection->write(buffer.data(), size);
    }
    return *this;
}

void Byte9Stream::discard() {
    count = 0;
}

Byte9Stream& Byte9Stream::operator>>(uint8_t& byte) {
    flush();
    uint8_t received = 0;
    if (connection->read(&received, 1) != 1) {
        throw ReceiveTimeoutException();
    }
    byte = received;
    return *this;
}

Byte9Stream& Byte9Stream::operator>>(uint16_t& word) {
    uint8_t byte = 0;
    *this >> byte;
    word = byte;
    return *this;
}

Byte9Stream& Byte9Stream::operator>>(std::vector<uint8_t>& bytes) {
    flush();
    if (bytes.empty()) {
        return *this;
    }
    const unsigned wanted = static_cast<unsigned>(bytes.size());
    const unsigned got = connection->read(bytes.data(), wanted);
    if (got < wanted) {
        bytes.resize(got);
        throw ReceiveTimeoutException();
    }
    return *this;
}

Byte9Stream& Byte9Stream::operator>>(std::vector<uint16_t>& words) {
    flush();
    if (words.empty()) {
        return *this;
    }
    if (receiveBuffer.size() < words.size()) {
        receiveBuffer.resize(words.size());
    }
    const unsigned wanted = static_cast<unsigned>(words.size());
    const unsigned got = connection->read(receiveBuffer.data(), wanted);
    for (unsigned i = 0; i < got; ++i) {
        words[i] = receiveBuffer[i];
    }
    if (got < wanted) {
        words.resize(got);
        throw ReceiveTimeoutException();
    }
    return *this;
}

Byte9Stream& operator<<(Byte9Stream& stream, const OneByteFrame& frame) {
    if (!frame.words.empty()) {
        stream << frame.words.front();
    }
    return stream.flush();
}

}  // namespace rs485
