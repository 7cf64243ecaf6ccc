#include "rs485/RS485Connection.h"

namespace rs485 {

namespace {
// The inter-character gap after which a read counts as ended; the devices send their
// answers back to back, so one character time plus slack is plenty.
constexpr unsigned kIntervalMs = 10;
}  // namespace

struct RS485Connection::PortState {
    std::unique_ptr<SerialPort> port;
    unsigned timeoutMs = 200;
    float msPerChar = 0.0f;
};

RS485Connection::RS485Connection() : RS485Connection(makeSystemSerialPort()) {}

RS485Connection::RS485Connection(std::unique_ptr<SerialPort> port) : d(new PortState) {
    d->port = std::move(port);
}

RS485Connection::~RS485Connection() {
    if (d->port->isOpen()) {
        d->port->close();
    }
}

bool RS485Connection::open(const std::string& portName, unsigned baudRate) {
    SerialPort& port = *d->port;
    if (baudRate == 0 || !port.open(portName, baudRate)) {
        return false;
    }
    d->msPerChar = 11000.0f / static_cast<float>(baudRate);
    if (!port.setReadTimeouts(kIntervalMs, d->timeoutMs)) {
        port.close();
        return false;
    }
    port.purge(true, true);
    // The port always opens with space parity; a bit set while closed must not make the
    // next address character skip its switch to mark.
    parityBit_ = false;
    return true;
}

bool RS485Connection::close() {
    if (!d->port->isOpen() || !d->port->close()) {
        return false;
    }
    parityBit_ = false;
    return true;
}

bool RS485Connection::isOpen() const {
    return d->port->isOpen();
}

const OpenFailure& RS485Connection::lastOpenFailure() const {
    return d->port->lastOpenFailure();
}

void RS485Connection::purge() {
    if (d->port->isOpen()) {
        d->port->purge(true, true);
    }
}

void RS485Connection::setTimeout(unsigned ms) {
    d->timeoutMs = ms;
    if (d->port->isOpen()) {
        d->port->setReadTimeouts(0, ms);
    }
}

unsigned RS485Connection::timeout() const {
    return d->timeoutMs;
}

void RS485Connection::setBaudRate(unsigned baud) {
    if (baud == 0 || !d->port->isOpen() || !d->port->setBaudRate(baud)) {
        return;
    }
    d->msPerChar = 11000.0f / static_cast<float>(baud);
}

unsigned RS485Connection::baudRate() const {
    return d->port->isOpen() ? d->port->baudRate() : 0;
}

float RS485Connection::msPerChar() const {
    return d->msPerChar;
}

unsigned RS485Connection::write(const void* data, unsigned size) {
    SerialPort& port = *d->port;
    if (!port.isOpen()) {
        return 0;
    }
    // Purge before, not after: answer bytes arriving during the transmit wait below
    // must stay buffered for the read that follows.
    port.purge(false, true);
    const unsigned written = port.write(static_cast<const uint8_t*>(data), size);
    port.drain();
    // drain() may return while the chip still shifts bits out (ch341, pl2303); the
    // computed line time covers that, so a parity change never reaches these characters.
    port.sleepMs(static_cast<unsigned>(static_cast<float>(size) * d->msPerChar + 10.0f));
    return written;
}

unsigned RS485Connection::read(uint8_t* data, unsigned size) {
    SerialPort& port = *d->port;
    if (!port.isOpen() || size == 0) {
        return 0;
    }
    unsigned total = 0;
    while (total < size) {
        const unsigned got = port.read(data + total, size - total);
        if (got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

void RS485Connection::setParityBit(bool bit) {
    if (bit == parityBit_) {
        return;
    }
    SerialPort& port = *d->port;
    if (port.isOpen()) {
        const Parity current = port.parity();
        if ((bit && current == Parity::Space) || (!bit && current == Parity::Mark)) {
            port.setParity(bit);
        }
    }
    parityBit_ = bit;
}

bool RS485Connection::parityBit() const {
    return parityBit_;
}

}  // namespace rs485
