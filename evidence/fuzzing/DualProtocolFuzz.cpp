// The dual protocol over a link whose far end answers every write with random bytes, time-outs or
// a lost port. Each exchange is checked against what the transaction rules say it must do with the
// bytes that came, and after every exception a second call from another thread must get through:
// the protocol lock is never left held.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "Check.h"
#include "LineScript.h"
#include "ScriptedPort.h"
#include "rs485/Byte9Stream.h"
#include "rs485/DisconnectException.h"
#include "rs485/RS485Connection.h"
#include "zorvel_protocol/Crc16.h"
#include "zorvel_protocol/DualProtocol.h"
#include "zorvel_protocol/WrongProtocolException.h"

namespace {

using kestrava_fuzz::LineToken;
using kestrava_fuzz::ScriptedPort;
using kestrava_fuzz::TokenReader;
using rs485::testing::FakeSerialPort;
using zorvel_protocol::crc16;
namespace newp = zorvel_protocol::newp;
namespace oldp = zorvel_protocol::oldp;

// Drives one link through up to sixteen exchanges and holds each result against a small reference
// model. A call is made first, because the port makes up its reply only when it is written to; the
// reply each write drew is kept as tokens. One of the expect functions then reads those tokens
// with the same read sizes the transaction uses and gives the words, acknowledgement or exception
// that must have come out. The bytes the port recorded are compared too, so a right result with a
// wrong acknowledgement still fails. A lost port ends the run.
constexpr uint8_t kAnswerAck = 0x70;
constexpr uint8_t kCrcNak = 0x00;
constexpr uint8_t kCommandAck = 0x50;

// What one exchange must come to.
struct Outcome {
    // When this is set the other fields are not compared, so the expect functions need not fill
    // them in.
    bool disconnect = false;
    bool wrongProtocol = false;
    bool confirmed = false;
    // An int, so that -1 stays apart from 0x00, which is a real character on the line.
    int ack = -1;  // the acknowledgement character sent, -1 for none
    std::vector<uint16_t> words;
    bool accepted = false;  // commands
};

std::vector<uint16_t> words(const std::vector<uint8_t>& bytes) {
    return std::vector<uint16_t>(bytes.begin(), bytes.end());
}

// Confirmed means that an acknowledgement went out, not that the answer was sound: it is set for
// 0x00 as well.
Outcome acknowledged(std::vector<uint16_t> w, uint8_t ack) {
    Outcome o;
    o.words = std::move(w);
    o.ack = ack;
    o.confirmed = true;
    return o;
}

// Standard poll with a look for the three more bytes of an extended device.
Outcome expectQueryOld(const std::vector<LineToken>& reply) {
    TokenReader line(reply);
    Outcome o;
    std::vector<uint8_t> status, body, rest;
    // A false read means a lost port only. A time-out reads as true with fewer bytes than asked
    // for, so silence and a cut-off answer are told by size.
    if (!line.read(1, status)) {
        o.disconnect = true;
        return o;
    }
    // Bit 0x02 announces a long answer. A status of 0x05 has it clear and is the whole answer,
    // returned without acknowledgement; 0x06 has it set and six more bytes are read. Silence gives
    // no words.
    if (status.empty() || (status[0] & 0x02) == 0) {
        o.words = words(status);
        return o;
    }
    if (!line.read(6, body)) {
        o.disconnect = true;
        return o;
    }
    // A long answer cut short yields nothing at all: the status byte already read is dropped with
    // the rest.
    if (body.size() < 6) {
        return o;
    }
    std::vector<uint16_t> seven = words(status);
    seven.insert(seven.end(), body.begin(), body.end());
    const uint16_t crc = crc16(seven);
    // The check sum travels inside the answer, low byte first, so the sum over all seven bytes of
    // a sound answer comes to zero.
    if (crc == 0) {
        return acknowledged(seven, kAnswerAck);
    }
    // The further bytes are asked for only after a bad sum; a sound seven-byte answer ends without
    // this read.
    if (!line.read(3, rest)) {
        o.disconnect = true;
        return o;
    }
    // The sum goes on from the value for the first seven bytes, which gives the sum over all ten.
    if (rest.size() == 3 && crc16(rest, crc) == 0) {
        // The words stay empty because the call throws instead of returning, yet the device still
        // gets its acknowledgement first.
        o = acknowledged({}, kAnswerAck);
        o.wrongProtocol = true;
        return o;
    }
    o.words = seven;
    return o;
}

// Extended poll below 64, with a look for a standard device that stops after seven bytes.
Outcome expectQueryNewLow(const std::vector<LineToken>& reply) {
    TokenReader line(reply);
    Outcome o;
    std::vector<uint8_t> status, body, rest;
    if (!line.read(1, status)) {
        o.disconnect = true;
        return o;
    }
    if (status.empty() || (status[0] & 0x02) == 0) {
        o.words = words(status);
        return o;
    }
    if (!line.read(6, body)) {
        o.disconnect = true;
        return o;
    }
    if (body.size() < 6) {
        return o;
    }
    std::vector<uint16_t> all = words(status);
    all.insert(all.end(), body.begin(), body.end());
    const uint16_t crc = crc16(all);
    // Read even when the first seven bytes already sum to zero: only the lack of three more shows
    // a standard device. If all three come, the sum over ten alone decides.
    if (!line.read(3, rest)) {
        o.disconnect = true;
        return o;
    }
    // One or two stray bytes count the same as none. Seven sound bytes, two more and a time-out
    // still mean the wrong protocol; with an unsound seven the result is empty.
    if (rest.size() < 3) {
        if (crc == 0) {
            o = acknowledged({}, kAnswerAck);
            o.wrongProtocol = true;
        }
        return o;
    }
    all.insert(all.end(), rest.begin(), rest.end());
    if (crc16(all) == 0) {
        return acknowledged(all, kAnswerAck);
    }
    // Unsound words are handed back without an acknowledgement, unlike above 63, where 0x00 is
    // sent.
    o.words = all;
    return o;
}

// The plain extended transaction above 63: every full answer is acknowledged, 0x00 when unsound.
Outcome expectQueryNewHigh(const std::vector<LineToken>& reply) {
    TokenReader line(reply);
    Outcome o;
    std::vector<uint8_t> status, body;
    if (!line.read(1, status)) {
        o.disconnect = true;
        return o;
    }
    if (status.empty() || (status[0] & 0x02) == 0) {
        o.words = words(status);
        return o;
    }
    // All nine are taken in one read with no look at seven, so a standard device's answer ends
    // here as a short one with no words.
    if (!line.read(9, body)) {
        o.disconnect = true;
        return o;
    }
    if (body.size() < 9) {
        return o;
    }
    std::vector<uint16_t> all = words(status);
    all.insert(all.end(), body.begin(), body.end());
    return acknowledged(all, crc16(all) == 0 ? kAnswerAck : kCrcNak);
}

Outcome expectSend(const std::vector<LineToken>& reply) {
    TokenReader line(reply);
    Outcome o;
    std::vector<uint8_t> byte;
    if (!line.read(1, byte)) {
        o.disconnect = true;
        return o;
    }
    // Silence and any other character both mean not accepted; neither is an exception.
    o.accepted = byte.size() == 1 && byte[0] == kCommandAck;
    return o;
}

oldp::Command standardCommand(FuzzedDataProvider& data) {
    oldp::Command c(data.ConsumeIntegral<uint8_t>());
    const uint8_t flags = data.ConsumeIntegral<uint8_t>();
    for (unsigned bit = 0; bit < 8; ++bit) {
        c.setFlagBit(bit, ((flags >> bit) & 1u) != 0);
    }
    // Taken after the last flag is set, so that the sum covers the flags.
    c.updateCrc();
    return c;
}

newp::Command extendedCommand(FuzzedDataProvider& data) {
    newp::Command c(data.ConsumeIntegral<uint8_t>());
    c.setReset(data.ConsumeBool());
    c.setLoop1Enable(data.ConsumeBool());
    c.setLoop2Disable(data.ConsumeBool());
    c.setDisableAutomatic(data.ConsumeBool());
    c.setGroupCommand(data.ConsumeIntegralInRange<unsigned>(0, 8), true);
    c.setOutputEnable(data.ConsumeIntegralInRange<unsigned>(0, 9), true);
    c.setOutputDisable(data.ConsumeIntegralInRange<unsigned>(0, 9), true);
    c.updateCrc();
    return c;
}

// The frame went out as its runs: the address character with mark parity, the rest with space.
void checkFrameWritten(const std::vector<FakeSerialPort::Event>& writes,
                       const std::vector<uint16_t>& frame) {
    FUZZ_CHECK(writes.size() >= 2);
    FUZZ_CHECK(writes[0].mark && writes[0].bytes.size() == 1);
    // Only the low eight bits of a word are data on the port; the address mark shows as parity.
    FUZZ_CHECK(writes[0].bytes[0] == (frame[0] & 0xFF));
    FUZZ_CHECK(!writes[1].mark && writes[1].bytes.size() == frame.size() - 1);
    for (std::size_t i = 1; i < frame.size(); ++i) {
        FUZZ_CHECK(writes[1].bytes[i - 1] == (frame[i] & 0xFF));
    }
}

// The members are built in the order declared, each from the one before it, so that order must
// stay. The raw pointer keeps the port within reach after the connection has taken ownership.
struct Link {
    explicit Link(FuzzedDataProvider& data)
        : port(new ScriptedPort(data)),
          connection(std::unique_ptr<rs485::SerialPort>(port)),
          stream(connection),
          protocol(stream) {
        FUZZ_CHECK(connection.open("fuzz", 19200));
    }
    ScriptedPort* port;  // owned by the connection
    rs485::RS485Connection connection;
    rs485::Byte9Stream stream;
    zorvel_protocol::DualProtocol protocol;
};

// After an exception: a command from another thread must finish, the lock being free.
void checkLockReleased(Link& link) {
    // The probe must neither draw on the fuzzer's input nor meet a refused write, or its result
    // would say nothing about the lock.
    link.port->scripted = false;
    link.port->refuseAt = -1;
    // The launch policy forces a real second thread; a deferred task would never be reported
    // ready.
    auto probe = std::async(std::launch::async, [&link] {
        oldp::Command c(1);
        c.updateCrc();
        return link.protocol.send(c);
    });
    if (probe.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Aborts rather than returns, since the future's destructor would wait for the stuck
        // thread.
        std::fprintf(stderr, "property violated: the protocol lock was left held\n");
        std::abort();
    }
    // Nothing answers the probe.
    FUZZ_CHECK(!probe.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    Link link(data);
    ScriptedPort& port = *link.port;

    for (int exchange = 0; exchange < 16 && data.remaining_bytes() > 0; ++exchange) {
        const uint8_t op = data.ConsumeIntegral<uint8_t>() & 3;
        // Half the draws stay within one byte, the others range over all of unsigned, so addresses
        // past both limits are tried.
        const unsigned address =
            data.ConsumeBool() ? data.ConsumeIntegral<uint8_t>() : data.ConsumeIntegral<unsigned>();
        const uint8_t refuse = data.ConsumeIntegral<uint8_t>();
        // Sixteen of the 256 values refuse a write, and the lowest bit picks the first or second
        // of this exchange. With five writes done, 0xF1 gives 6.
        port.refuseAt = refuse < 0xF0 ? -1 : port.writeCount + (refuse & 1);
        // Made relative now, because the exchange itself moves the write count on.
        const long refusedIndex = port.refuseAt < 0 ? -1 : port.refuseAt - port.writeCount;
        port.events.clear();
        port.replies.clear();

        Outcome got;
        std::vector<uint16_t> frame;
        bool threw = false;
        try {
            if (op == 0) {
                got.words = link.protocol.queryOld(address, got.confirmed).words;
            } else if (op == 1) {
                got.words = link.protocol.queryNew(address, got.confirmed).words;
            } else if (op == 2) {
                const oldp::Command c = standardCommand(data);
                frame = c.words;
                got.accepted = link.protocol.send(c);
            } else {
                const newp::Command c = extendedCommand(data);
                frame = c.words;
                got.accepted = link.protocol.send(c);
            }
        } catch (const zorvel_protocol::WrongProtocolException&) {
            // The words were never assigned, but the confirmed flag is passed into the query and
            // must be set before it throws.
            got.wrongProtocol = true;
            threw = true;
        } catch (const rs485::DisconnectException&) {
            got.disconnect = true;
            threw = true;
        }
        const std::vector<FakeSerialPort::Event> writes = port.writes();

        // What should have happened with the replies that came.
        Outcome want;
        // A query goes out in one write, a command in two: the address character, then the rest.
        // Only the reply to the last of them counts.
        const std::size_t requestWrites = op < 2 ? 1 : 2;
        if (refusedIndex >= 0 && static_cast<std::size_t>(refusedIndex) < requestWrites) {
            want.disconnect = true;
        } else {
            const std::vector<LineToken>& reply = port.replies.at(requestWrites - 1);
            if (op == 0) {
                want = expectQueryOld(reply);
            } else if (op == 1) {
                // The unclipped address chooses the rules: 200 goes out as 0 but is still judged
                // as above 63.
                want = address <= 63 ? expectQueryNewLow(reply) : expectQueryNewHigh(reply);
            } else {
                want = expectSend(reply);
            }
            // For a query, index 1 is the acknowledgement. If none was due, that write never
            // happens and the refusal has no effect.
            if (want.ack >= 0 && refusedIndex == 1) {
                want = Outcome();
                want.disconnect = true;
            }
        }

        FUZZ_CHECK(got.disconnect == want.disconnect);
        if (!got.disconnect) {
            FUZZ_CHECK(got.wrongProtocol == want.wrongProtocol);
            FUZZ_CHECK(got.confirmed == want.confirmed);
            FUZZ_CHECK(got.words == want.words);
            FUZZ_CHECK(got.accepted == want.accepted);
            if (op < 2) {
                // The query character, then at most the acknowledgement.
                const unsigned limit = op == 0 ? 63 : 127;
                FUZZ_CHECK(writes.size() == (want.ack >= 0 ? 2u : 1u));
                FUZZ_CHECK(writes[0].mark && writes[0].bytes.size() == 1);
                // An address past the limit is sent as 0: 70 becomes 0 in a standard poll but
                // stays 70 in an extended one.
                FUZZ_CHECK(writes[0].bytes[0] == (address <= limit ? address : 0));
                if (want.ack >= 0) {
                    FUZZ_CHECK(!writes[1].mark && writes[1].bytes.size() == 1);
                    FUZZ_CHECK(writes[1].bytes[0] == want.ack);
                }
                const std::size_t n = got.words.size();
                FUZZ_CHECK(n == 0 || n == 1 || n == (op == 0 ? 7u : 10u));
                if (n == 1) {
                    FUZZ_CHECK((got.words[0] & 0x02) == 0);
                }
                // Confirmed exactly when an acknowledgement went out.
                FUZZ_CHECK(got.confirmed == (writes.size() == 2));
                if (got.wrongProtocol) {
                    FUZZ_CHECK(got.confirmed && writes[1].bytes[0] == kAnswerAck);
                }
            } else {
                FUZZ_CHECK(writes.size() == 2);
                checkFrameWritten(writes, frame);
            }
        }
        // Left until the comparisons are done, because the probe changes the port's settings and
        // writes to it.
        if (threw) {
            checkLockReleased(link);
        }
        if (got.disconnect) {
            // A write that failed stays pending in the stream; the owner closes the port now.
            break;
        }
    }
    return 0;
}
