// The answer reader over a port that delivers random bytes in random pieces with time-outs, and
// the decoding of whatever it returns, in both protocol variants.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "Check.h"
#include "LineScript.h"
#include "rs485/Byte9Stream.h"
#include "rs485/DisconnectException.h"
#include "rs485/FakeSerialPort.h"
#include "rs485/RS485Connection.h"
#include "zorvel_protocol/Crc16.h"
#include "zorvel_protocol/newp/Answer.h"
#include "zorvel_protocol/oldp/Answer.h"
#include "zorvel_system/StateChangeInfo.h"

namespace {

using kestrava_fuzz::LineScript;
using kestrava_fuzz::TokenReader;

// What the reader must return, from the bytes alone: the status byte, and all N bytes when its
// long-answer bit asks for them and they come before a time-out; a cut answer is no answer.
struct Expected {
    bool disconnect = false;
    std::vector<uint16_t> words;
};

Expected expectedAnswer(TokenReader& line, std::size_t length) {
    Expected e;
    std::vector<uint8_t> bytes;
    if (!line.read(1, bytes)) {
        e.disconnect = true;
        return e;
    }
    if (bytes.empty()) {
        return e;
    }
    e.words.push_back(bytes[0]);
    if ((bytes[0] & 0x02) == 0) {
        return e;
    }
    if (!line.read(length - 1, bytes)) {
        e.disconnect = true;
        e.words.clear();
        return e;
    }
    if (bytes.size() != length - 1) {
        e.words.clear();
        return e;
    }
    e.words.insert(e.words.end(), bytes.begin(), bytes.end());
    return e;
}

template <typename Answer>
void checkDecoded(const Answer& answer) {
    const zorvel_system::StateChangeInfo info(answer);
    const bool complete = answer.words.size() == Answer::LENGTH;
    FUZZ_CHECK(info.noAnswer == answer.words.empty());
    FUZZ_CHECK(info.badSize == !complete);
    FUZZ_CHECK(info.crcError == (complete && zorvel_protocol::crc16(answer.words) != 0));
    FUZZ_CHECK(answer.isComplete() == (complete && !info.crcError));
    if (!answer.isComplete()) {
        // Nothing is read out of an answer that is not whole and sound.
        FUZZ_CHECK(!info.resetReceived && !info.tamper && !info.outsFailure && !info.badPower);
        FUZZ_CHECK(info.loop1 == 0 && info.loop2 == 0 && info.line3 == 0 && info.line4 == 0);
        FUZZ_CHECK(info.type == zorvel_system::DeviceType());
        return;
    }
    FUZZ_CHECK(info.loop1 >= 0 && info.loop1 <= 10 && info.loop2 >= 0 && info.loop2 <= 10);
    FUZZ_CHECK(info.line3 >= 0 && info.line3 <= 3 && info.line4 >= 0 && info.line4 <= 3);
    FUZZ_CHECK(info.type.type() >= 0 && info.type.type() <= 9);
}

template <typename Answer>
void readOne(FuzzedDataProvider& data) {
    const LineScript script = LineScript::take(data, 8, true);
    auto owned = std::make_unique<rs485::testing::FakeSerialPort>();
    rs485::testing::FakeSerialPort& port = *owned;
    rs485::RS485Connection connection(std::move(owned));
    FUZZ_CHECK(connection.open("fuzz", 19200));
    rs485::Byte9Stream stream(connection);
    script.queueInto(port);

    TokenReader line(script.tokens);
    const Expected expected = expectedAnswer(line, Answer::LENGTH);

    Answer answer;
    answer.words = {0x1FF};  // a reader must not keep anything of a previous answer
    bool disconnected = false;
    try {
        stream >> answer;
    } catch (const rs485::DisconnectException&) {
        disconnected = true;
    }
    FUZZ_CHECK(disconnected == expected.disconnect);
    if (disconnected) {
        return;
    }
    const std::size_t size = answer.words.size();
    FUZZ_CHECK(size == 0 || size == 1 || size == Answer::LENGTH);
    FUZZ_CHECK(answer.words == expected.words);
    for (uint16_t w : answer.words) {
        FUZZ_CHECK(w <= 0xFF);
    }
    if (size == 1) {
        FUZZ_CHECK((answer.words[0] & Answer::LONG_ANSWER_MASK) == 0);
    }
    if (size == Answer::LENGTH) {
        FUZZ_CHECK(answer.bit(Answer::LONG_ANSWER));
    }
    // The reader only reads.
    FUZZ_CHECK(port.writes().empty());
    checkDecoded(answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    while (data.remaining_bytes() > 0) {
        if (data.ConsumeBool()) {
            readOne<zorvel_protocol::newp::Answer>(data);
        } else {
            readOne<zorvel_protocol::oldp::Answer>(data);
        }
    }
    return 0;
}
